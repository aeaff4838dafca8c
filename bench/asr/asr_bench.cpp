// The speech page's heavy paths. Run with QT_QPA_PLATFORM=offscreen.
//   Subtitles2Hours: group_sentences, to_srt and to_vtt of a 2-hour transcript (20,000 words in
//     400 pieces, 50 speaker segments); goal 50 ms in total.
//   Tab2000Paint: the transcription tab showing 2,000 paragraphs painted again (goal 16 ms).
//   Tab2000Paragraphs: the same tab; one more paragraph arrives, then the render, layout and the
//     paint the window does of what changed (/0), or of the whole window forced (/1).
//   Tab2000Speakers: 2,000 paragraphs turn into 2,000 speaker blocks at once (diarization done).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/asr/ops.h"
#include "app/asr/subtitle.h"
#include "app/desktop.h"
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

std::string paragraph(int i) {
  return "Paragraph " + std::to_string(i) +
         ": the speaker goes on about rivers, valleys and the weather of the last week, "
         "and then a little more so the line wraps once on a normal window.";
}

struct Window {
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  views::MainWindow w{d};
  Window() {
    w.resize(1280, 900);
    w.show();
    d.navigate(nav::Page::Asr);
    auto& s = app_test::edit(d.get<app::AsrOps>());
    s.busy = true;
    s.file = "lecture.mp3";
    for (int i = 0; i < 2000; ++i) s.paragraphs.push_back({float(i) * 60, paragraph(i)});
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
