// The speech page's heavy paths. Run with QT_QPA_PLATFORM=offscreen.
//   Subtitles2Hours: group_sentences, to_srt and to_vtt of a 2-hour transcript (20,000 words in
//     400 pieces, 50 speaker segments); goal 50 ms in total.
//   SubtitleSaveUiThread: the UI thread's share of saving them once the path is chosen (the rest
//     runs off it); goal 1 ms.
//   Tab2000Paint: the transcription tab showing 2,000 paragraphs painted again (goal 16 ms).
//   Tab2000Paragraphs: the same tab; one more paragraph arrives, then the render, layout and the
//     paint the window does of what changed (/0), or of the whole window forced (/1).
//   Tab2000Speakers: 2,000 paragraphs turn into 2,000 speaker blocks at once (diarization done).
//   Transcript20MB: one reply of 20 MB of text arrives in an empty tab: the render, the events and
//     the paint that follow, on the UI thread (goal 200 ms); `longest_turn_ms` is the longest
//     turn of the event loop until the tab is idle again, `peak_rss_MB` the process's peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/asr/ops.h"
#include "app/asr/subtitle.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "state_access.h"
#include "texts/i18n.h"
#include "ui/theme.h"
#include "views/frame.h"

namespace {

using namespace vestral_desktop;
using subtitle::SpeakerSeg;
using subtitle::WordTs;

constexpr int WORDS = 20'000;
constexpr float SPAN_S = 7200.f;

struct Transcript {
  std::vector<WordTs> words;
  std::string text;
  std::vector<SpeakerSeg> speakers;
};

// Sentences of ten words, a piece every 50 words, as a long talk comes back from the engine.
const Transcript& two_hours() {
  static const Transcript t = [] {
    Transcript out;
    const float step = SPAN_S / WORDS;
    for (int i = 0; i < WORDS; ++i) {
      std::string w = "word" + std::to_string(i % 97);
      if (i % 10 == 9) w += ".";
      const float start = float(i) * step;
      out.words.push_back({w, std::nullopt, start, start + step * 0.8f});
      out.text += w;
      out.text += (i % 50 == 49) ? "\n" : " ";
    }
    for (int s = 0; s < 50; ++s)
      out.speakers.push_back({"SPEAKER_0" + std::to_string(s % 3), "…", SPAN_S / 50 * float(s),
                              SPAN_S / 50 * float(s + 1)});
    return out;
  }();
  return t;
}

void Subtitles2Hours(benchmark::State& state) {
  const Transcript& t = two_hours();
  size_t bytes = 0;
  for (auto _ : state) {
    const auto cues = subtitle::group_sentences(t.words, t.text);
    const std::string srt = subtitle::to_srt(cues, t.speakers);
    const std::string vtt = subtitle::to_vtt(cues, t.speakers);
    bytes = srt.size() + vtt.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(Subtitles2Hours)->Unit(benchmark::kMillisecond);

// The UI thread's share of saving those subtitles once the path is chosen: the cues, the file's
// text and the write all happen off it, so the call returns at once whatever the transcript's
// length (it used to build the text first, the cost of Subtitles2Hours).
void SubtitleSaveUiThread(benchmark::State& state) {
  const Transcript& t = two_hours();
  const auto cues = subtitle::group_sentences(t.words, t.text);
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  app_test::edit(d.get<app::AsrOps>()).speakers = t.speakers;
  const auto target =
      std::filesystem::temp_directory_path() / ("asr-bench-" + std::to_string(::getpid()) + ".srt");
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = cues;
    state.ResumeTiming();
    d.get<app::AsrOps>().write_subtitle(std::move(copy), target);
    state.PauseTiming();
    app::work_pool().waitForDone();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  std::filesystem::remove(target);
}
BENCHMARK(SubtitleSaveUiThread)->Unit(benchmark::kMillisecond);

std::string paragraph(int i) {
  return "Paragraph " + std::to_string(i) +
         ": the speaker goes on about rivers, valleys and the weather of the last week, "
         "and then a little more so the line wraps once on a normal window.";
}

struct Window {
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  views::MainWindow w{d};
  explicit Window(int paragraphs = 2000) {
    w.resize(1280, 900);
    w.show();
    d.navigate(nav::Page::Asr);
    auto& s = app_test::edit(d.get<app::AsrOps>());
    s.busy = true;
    s.file = "lecture.mp3";
    for (int i = 0; i < paragraphs; ++i) s.paragraphs.push_back({float(i) * 60, paragraph(i)});
    d.render();
    QCoreApplication::processEvents();
    w.repaint();
  }
};

void Tab2000Paint(benchmark::State& state) {
  Window win;
  QWidget* tab = win.w.findChild<QWidget*>(QStringLiteral("asr-file-tab"));
  for (auto _ : state) tab->repaint();
}
BENCHMARK(Tab2000Paint)->Unit(benchmark::kMillisecond);

void Tab2000Paragraphs(benchmark::State& state) {
  Window win;
  int n = 2000;
  for (auto _ : state) {
    auto& s = app_test::edit(win.d.get<app::AsrOps>());
    s.paragraphs.push_back({float(n) * 60, paragraph(n)});
    s.done = uint64_t(++n);
    win.d.render();
    QCoreApplication::processEvents();
    if (state.range(0)) win.w.repaint();
  }
}
BENCHMARK(Tab2000Paragraphs)
    ->ArgName("whole_window")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void Tab2000Speakers(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto win = std::make_unique<Window>();
    std::vector<SpeakerSeg> segs;
    for (int i = 0; i < 2000; ++i)
      segs.push_back({"SPEAKER_0" + std::to_string(i % 2), paragraph(i), float(i) * 60, 1});
    state.ResumeTiming();
    auto& s = app_test::edit(win->d.get<app::AsrOps>());
    s.busy = false;
    s.speakers = std::move(segs);
    win->d.render();
    QCoreApplication::processEvents();
    win->w.repaint();
    state.PauseTiming();
    win.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(Tab2000Speakers)->Unit(benchmark::kMillisecond)->Iterations(3);

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// 20 MB of sentences without a line break, as one long reply comes back.
const std::string& twenty_mb() {
  static const std::string text = [] {
    std::string out;
    out.reserve(20'000'000 + 200);
    for (int i = 0; out.size() < 20'000'000; ++i)
      out += paragraph(i) + (i % 3 == 0 ? " And so on? " : " ");
    return out;
  }();
  return text;
}

void Transcript20MB(benchmark::State& state) {
  double longest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto win = std::make_unique<Window>(0);
    std::vector<std::pair<float, std::string>> reply{{0.f, twenty_mb()}};
    state.ResumeTiming();
    auto& s = app_test::edit(win->d.get<app::AsrOps>());
    s.busy = false;
    s.paragraphs = std::move(reply);
    s.done = 1;
    win->d.render();
    QCoreApplication::processEvents();
    win->w.repaint();
    state.PauseTiming();
    // The turns that follow, each timed, until the tab has nothing more to do.
    QElapsedTimer turn;
    for (int i = 0; i < 2000; ++i) {
      turn.start();
      const bool more =
          QCoreApplication::instance()->eventDispatcher()->processEvents(QEventLoop::AllEvents);
      longest = std::max(longest, double(turn.nsecsElapsed()) / 1e6);
      if (!more) break;
    }
    win.reset();
    state.ResumeTiming();
  }
  state.counters["longest_turn_ms"] = longest;
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(Transcript20MB)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  theme::load_bundled_fonts();
  i18n::EN = true;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
