// The voice pages' two speed goals. Play: from the first toggle on a held speech result (no player
// open yet) until the device has taken its first samples (goal 50 ms). Live voice: one poll of the
// job's log with 50 new lines: the tail read, the parse, the state update and the redraw decision
// (goal 5 ms). The live voice transcript: the UI thread's time to show one more line of what the
// model said, after 10, 1,000 and 10,000 lines already shown, and the last over the first (goal
// at most 1.5: a line costs the same however long the talk has been). Run with
// QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QThreadPool>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/core/desktop.h"
#include "app/duplex/ops.h"
#include "app/duplex/output.h"
#include "app/selection/ops.h"
#include "app/tts/ops.h"
#include "audio/wav.h"
#include "nav/page.h"
#include "state_access.h"
#include "ui/theme.h"
#include "views/frame.h"

namespace {

using namespace vestral_desktop;

std::filesystem::path scratch() {
  static const auto dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("voice-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

void play_first_samples(benchmark::State& state) {
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  const auto wav = scratch() / "held.wav";
  const auto bytes = *kelvarn_audio::wav::to_wav(std::vector<int16_t>(16000 * 3, 1000), 16000);
  std::ofstream(wav, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  auto& ops = d.get<app::TtsOps>();
  app::tts::TtsDone done;
  done.output = wav.string();
  done.seconds = 3;
  for (auto _ : state) {
    {
      auto& s = app_test::edit(ops);
      s.player.reset();
      s.done = done;
    }
    const auto start = std::chrono::steady_clock::now();
    ops.toggle_play();
    while (ops.state().player && ops.state().player->position().count() == 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(2))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!ops.state().player || ops.state().player->position().count() == 0)
      state.SkipWithError("no samples reached the device");
  }
  app_test::edit(ops).player.reset();
  app_test::edit(ops).done.reset();
}
BENCHMARK(play_first_samples)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void duplex_poll(benchmark::State& state) {
  const auto log = scratch() / "poll.out.log";
  std::filesystem::remove(log);
  std::string batch;
  for (int i = 0; i < 50; ++i)
    batch += i % 5 == 4 ? R"({"type":"text","text":"word "})"
                          "\n"
                        : R"({"type":"level","mic":0.)" + std::to_string(i % 9) + R"(,"model":0.)" +
                              std::to_string((i * 7) % 9) + "}\n";
  app::duplex::Tail tail(log);
  app::DuplexState s;
  s.phase = app::DuplexPhase::Live;
  std::ofstream out(log, std::ios::binary | std::ios::app);
  for (auto _ : state) {
    state.PauseTiming();
    out << batch << std::flush;
    if (s.transcript.size() > 1 << 20) s.transcript.clear();
    state.ResumeTiming();
    const auto lines = tail.read_new();
    const auto applied = app::duplex::apply_lines(s, lines, std::chrono::steady_clock::now());
    benchmark::DoNotOptimize(applied);
    if (lines.size() != 50) state.SkipWithError("a poll did not see its 50 lines");
  }
}
BENCHMARK(duplex_poll)->Unit(benchmark::kMicrosecond);

// The UI thread's share of one live-voice poll: the lines are parsed where they are read, off the
// UI thread, and the UI thread only applies what they said, so its time does not grow with how
// many lines the job wrote since the last poll (the parse, for comparison, does).
std::vector<std::string> poll_lines(int64_t n) {
  std::vector<std::string> lines;
  for (int64_t i = 0; i < n; ++i)
    lines.push_back(i % 5 == 4 ? std::string(R"({"type":"text","text":"w"})")
                               : R"({"type":"level","mic":0.)" + std::to_string(i % 9) +
                                     R"(,"model":0.)" + std::to_string((i * 7) % 9) + "}");
  return lines;
}

void duplex_poll_ui_thread(benchmark::State& state) {
  const auto batch = app::duplex::read_lines(poll_lines(state.range(0)));
  app::DuplexState s;
  s.phase = app::DuplexPhase::Live;
  for (auto _ : state) {
    if (s.transcript.size() > 1 << 20) s.transcript.clear();
    benchmark::DoNotOptimize(app::duplex::apply_batch(s, batch, std::chrono::steady_clock::now()));
  }
}
BENCHMARK(duplex_poll_ui_thread)
    ->ArgName("lines")
    ->Arg(50)
    ->Arg(5000)
    ->Unit(benchmark::kMicrosecond);

void duplex_poll_parse_off_ui_thread(benchmark::State& state) {
  const auto lines = poll_lines(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(app::duplex::read_lines(lines));
}
BENCHMARK(duplex_poll_parse_off_ui_thread)
    ->ArgName("lines")
    ->Arg(50)
    ->Arg(5000)
    ->Unit(benchmark::kMicrosecond);

// The live voice tab in a shown window, its transcript holding `lines` lines of what the model
// said, each as long as a spoken sentence or two in both scripts.
struct TalkWindow {
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  views::MainWindow w{d};
  size_t said = 0;

  explicit TalkWindow(int64_t lines) {
    w.resize(1280, 900);
    w.show();
    app_test::edit(d.get<app::SelectionOps>()).voice_sub = 2;
    d.navigate(nav::Page::Duplex);
    auto& s = app_test::edit(d.get<app::DuplexOps>());
    s.phase = app::DuplexPhase::Live;
    s.started = true;
    for (int64_t i = 0; i < lines; ++i) s.transcript += line();
    settle();
  }
  std::string line() {
    const size_t n = said++;
    return (n % 2 ? "今天下午我们去公园散步，天气很好，路边的花都开了，孩子们在草地上跑来跑去。"
                  : "That sounds lovely; tell me more about the walk and what you saw there, ") +
           std::to_string(n) + "\n";
  }
  // Renders the state and runs the event loop until what it queued, the paint included, is done.
  void settle() {
    d.render();
    for (int round = 0; round < 50; ++round) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents();
      if (QThreadPool::globalInstance()->activeThreadCount() == 0) break;
      QThreadPool::globalInstance()->waitForDone(5);
    }
    QCoreApplication::processEvents();
  }
  // The UI thread's seconds to show one more line.
  double append_one() {
    const double t0 = thread_seconds();
    app_test::edit(d.get<app::DuplexOps>()).transcript += line();
    settle();
    return thread_seconds() - t0;
  }
  static double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
  }
};

void duplex_transcript_line(benchmark::State& state) {
  TalkWindow win(state.range(0));
  for (auto _ : state) state.SetIterationTime(win.append_one());
}
BENCHMARK(duplex_transcript_line)
    ->ArgName("shown")
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMicrosecond);

// One line after 10,000 shown over one line after 10, each the mean of 40 lines.
void duplex_transcript_line_end_vs_start(benchmark::State& state) {
  const auto mean = [](int64_t shown) {
    TalkWindow win(shown);
    double total = 0;
    for (int i = 0; i < 40; ++i) total += win.append_one();
    return total / 40;
  };
  for (auto _ : state) {
    const double first = mean(10);
    const double last = mean(10000);
    state.SetIterationTime(last / first);
    state.counters["first_us_per_line"] = first * 1e6;
    state.counters["last_us_per_line"] = last * 1e6;
    state.counters["ratio"] = last / first;
  }
}
BENCHMARK(duplex_transcript_line_end_vs_start)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  theme::load_bundled_fonts();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(scratch());
  return 0;
}
