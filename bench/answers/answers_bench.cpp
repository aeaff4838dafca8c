// Answers on screen, offscreen: how long the UI thread is held at a time while an answer arrives.
// One iteration is one frame: the text that has come by then reaches the state, the window draws
// it, and the frame's time is the UI thread's own time until the answer shows that text (the
// display's pool threads may work meanwhile; their time is not the window's). The figure that
// counts is the longest frame (`max_stall_ms`, goal 50 ms).
//
// The ordinary case streams a 32 KB answer (a 400-item list with bold, italics and code) at 40
// tokens a second on a simulated clock: a frame that takes longer than a token's gap lets the
// tokens of that time gather, as the running window does, without the benchmark waiting in real
// time. The pathological answers (1, 10 and 100 KB) arrive in 40 parts, then end.
// Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <string>

#include "app/convo/ops.h"
#include "app/desktop.h"
#include "state_access.h"
#include "views/frame.h"

namespace {

using namespace vestral_desktop;

struct Window {
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  views::MainWindow w{d};
  Window() {
    w.resize(1280, 900);
    w.show();
    d.navigate(nav::Page::Chat);
    d.render();
    QCoreApplication::processEvents();
  }
  app::ConvoPane& pane() {
    return app_test::edit(d.get<app::ConvoOps>()).convos[size_t(nav::Pane::Chat)];
  }
};

double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Draws the present state and runs the event loop until the display's pool threads are done and
// their outcome is shown. Returns the UI thread's own time for it, in seconds.
double frame(Window& win) {
  const double t0 = thread_seconds();
  win.d.render();
  for (int round = 0; round < 1000; ++round) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    if (QThreadPool::globalInstance()->activeThreadCount() == 0) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents();
      if (QThreadPool::globalInstance()->activeThreadCount() == 0) break;
    }
    QThreadPool::globalInstance()->waitForDone(5);
  }
  win.w.repaint();
  return thread_seconds() - t0;
}

void report(benchmark::State& state, double longest, size_t frames, size_t chars, double total) {
  state.counters["max_stall_ms"] = longest * 1000;
  state.counters["frames"] = double(frames);
  state.counters["answer_kb"] = double(chars) / 1024;
  state.counters["ui_ms_per_kb"] = total * 1000 / std::max(1.0, double(chars) / 1024);
}

// An ordinary long answer: a list of 400 items with bold, italics and inline code.
std::string ordinary_answer() {
  std::string text = "Here is the full inventory, item by item:\n\n";
  for (int i = 1; i <= 400; ++i)
    text += "- item " + std::to_string(i) + ": **bold note**, *an aside* and `code_" +
            std::to_string(i) + "()` with a few more words of it\n";
  return text;
}

void stream_32kb_answer_at_40_tokens_per_second(benchmark::State& state) {
  const std::string answer = ordinary_answer();
  constexpr size_t TOKEN = 4;  // bytes a token brings, about
  constexpr double GAP = 1.0 / 40;
  for (auto _ : state) {
    Window win;
    {
      auto& p = win.pane();
      p.messages = {{true, "List everything"}, {false, ""}};
      p.pending = true;
    }
    frame(win);
    double clock = 0, longest = 0, total = 0;
    size_t frames = 0, sent = 0;
    while (sent < answer.size()) {
      // The tokens that have come by now, at least one.
      const size_t due = std::max(sent + TOKEN, size_t(clock / GAP + 1) * TOKEN);
      sent = std::min(answer.size(), due);
      win.pane().messages.back().text = answer.substr(0, sent);
      QElapsedTimer wall;
      wall.start();
      const double ui = frame(win);
      longest = std::max(longest, ui);
      total += ui;
      ++frames;
      clock += std::max(GAP, double(wall.nsecsElapsed()) / 1e9);
    }
    win.pane().pending = false;
    const double last = frame(win);
    longest = std::max(longest, last);
    total += last;
    state.SetIterationTime(longest);
    report(state, longest, frames + 1, answer.size(), total);
  }
}
BENCHMARK(stream_32kb_answer_at_40_tokens_per_second)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Answers made to be hard to lay out, `kb` kilobytes long.
std::string pathological(int kind, size_t bytes) {
  std::string text;
  switch (kind) {
    case 0:  // short emphasis spans, one paragraph
      while (text.size() < bytes) text += "*a* _b_ **c** `d` ~~e~~ ";
      break;
    case 1:  // a list nested ever deeper, on one line
      while (text.size() < bytes) text += "- ";
      text += "deep";
      break;
    case 2:  // quotes nested ever deeper, on one line
      while (text.size() < bytes) text += "> ";
      text += "deep";
      break;
    default:  // one line with no place to break
      text = std::string(bytes, 'x');
      break;
  }
  return text;
}

void pathological_answer_arrives(benchmark::State& state, int kind) {
  const std::string answer = pathological(kind, size_t(state.range(0)) * 1024);
  constexpr size_t PARTS = 40;
  for (auto _ : state) {
    Window win;
    {
      auto& p = win.pane();
      p.messages = {{true, "Go"}, {false, ""}};
      p.pending = true;
    }
    frame(win);
    double longest = 0, total = 0;
    for (size_t k = 1; k <= PARTS; ++k) {
      win.pane().messages.back().text = answer.substr(0, answer.size() * k / PARTS);
      const double ui = frame(win);
      longest = std::max(longest, ui);
      total += ui;
    }
    win.pane().pending = false;
    const double last = frame(win);
    longest = std::max(longest, last);
    total += last;
    state.SetIterationTime(longest);
    report(state, longest, PARTS + 1, answer.size(), total);
  }
}
// 1, 10 and 100 KB, once each, timed by the longest stall rather than the whole run.
void sizes(benchmark::internal::Benchmark* b) {
  b->ArgName("kb")->Arg(1)->Arg(10)->Arg(100)->UseManualTime()->Iterations(1)->Unit(
      benchmark::kMillisecond);
}
BENCHMARK_CAPTURE(pathological_answer_arrives, emphasis_runs, 0)->Apply(sizes);
BENCHMARK_CAPTURE(pathological_answer_arrives, deep_list, 1)->Apply(sizes);
BENCHMARK_CAPTURE(pathological_answer_arrives, deep_quotes, 2)->Apply(sizes);
BENCHMARK_CAPTURE(pathological_answer_arrives, long_unbroken_line, 3)->Apply(sizes);

}  // namespace
