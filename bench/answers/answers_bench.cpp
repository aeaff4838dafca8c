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
//
// Long blocks: a 2,000-row table and a 1 MB code block stream at 40 and 400 tokens a second, and
// are shown again whole (a conversation reopened). Streaming the whole of them in simulated time
// would take hours of frames, so the stream is sampled: the answer jumps to a quarter, a half,
// three quarters and all of its length, and from each point streams on for a stretch of tokens
// at the rate. There the figure is the longest time the UI thread went without turning its event
// loop (`max_stall_ms`, goal 50 ms; 100 ms for reopening), read as a 5 ms timer on that thread
// sees it: the thread's own time between two of its ticks.
//
// The cost of a token: the process's time (every thread) per token of a 100 KB answer at its
// start and at its end, as a share of one core at 40 tokens a second (`cpu_share_end_pct`, goal
// 15 %). The same at 400 tokens a second, in real time, for five long shapes (a 1 MB code block, a
// 100 KB line, a 2,000-row table, a 445 KB nested outline, 100 KB of emphasis): a piece's cost at
// the answer's end over its cost at the start (`ratio`, goal 1.5). Memory: the resident size after
// a 1 MB code answer, and after a 445 KB answer nested four deep, was shown and left, less the size
// before it (`rss_kept_mb`, goal 50 MB). Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "state_access.h"
#include "views/frame.h"
#include "views/markdown_view.h"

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
// their outcome is shown. Returns the UI thread's own time for it, in seconds. `whole` paints the
// whole window again; otherwise it paints what the window itself asks to paint, as it runs.
double frame(Window& win, bool whole = true) {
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
  if (whole) win.w.repaint();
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

// The longest stretch of the UI thread's own time between two ticks of a 5 ms timer on it.
class StallWatch {
 public:
  StallWatch() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    timer_.start();
    reset();
  }
  void reset() {
    last_ = thread_seconds();
    longest_ = 0;
  }
  double longest() {
    tick();
    return longest_;
  }

 private:
  void tick() {
    const double now = thread_seconds();
    longest_ = std::max(longest_, now - last_);
    last_ = now;
  }
  QTimer timer_;
  double last_ = 0, longest_ = 0;
};

// Frames until every answer view shows its text.
void settle(Window& win) {
  for (int i = 0; i < 100000; ++i) {
    frame(win);
    bool settled = true;
    for (QFrame* f : win.w.findChildren<QFrame*>())
      if (auto* v = dynamic_cast<views::MarkdownView*>(f)) settled = settled && v->settled();
    if (settled) return;
  }
}

std::string table_answer() {
  std::string text = "The measurements:\n\n| # | sample | value | note |\n|---|---|---:|---|\n";
  for (int i = 1; i <= 2000; ++i)
    text += "| " + std::to_string(i) + " | sample " + std::to_string(i * 7 % 1000) + " | " +
            std::to_string(i * 13 % 997) + ".5 | within range, *checked* |\n";
  return text + "\nAll rows are within range.\n";
}

std::string code_answer() {
  std::string text = "The whole file:\n\n```cpp\n";
  for (int i = 0; text.size() < 1024 * 1024; ++i)
    text += "  int value_" + std::to_string(i) + " = compute(" + std::to_string(i) +
            ", \"a string\") + offset;  // line " + std::to_string(i) + "\n";
  return text + "```\n\nThat is all of it.\n";
}

// From four points of the answer, a stretch of `tokens` tokens at `rate` tokens a second.
void stream_sampled(benchmark::State& state, const std::string& answer, double rate, int tokens) {
  constexpr size_t TOKEN = 4;
  const double gap = 1.0 / rate;
  for (auto _ : state) {
    Window win;
    win.pane().messages = {{true, "Show it"}, {false, ""}};
    win.pane().pending = true;
    settle(win);
    StallWatch watch;
    double longest = 0;
    for (const double at : {0.0, 0.25, 0.5, 0.75, 1.0}) {
      size_t sent = std::min(answer.size() - TOKEN * size_t(tokens), size_t(answer.size() * at));
      // The jump itself is no streaming: it is the reopening's case.
      win.pane().messages.back().text = answer.substr(0, sent);
      settle(win);
      watch.reset();
      double clock = 0;
      const size_t end = std::min(answer.size(), sent + TOKEN * size_t(tokens));
      while (sent < end) {
        sent = std::min(end, sent + std::max<size_t>(1, size_t(clock / gap)) * TOKEN);
        win.pane().messages.back().text = answer.substr(0, sent);
        QElapsedTimer wall;
        wall.start();
        frame(win);
        clock = double(wall.nsecsElapsed()) / 1e9;  // the tokens of that time gather
      }
      win.pane().pending = false;
      settle(win);
      win.pane().pending = true;
      longest = std::max(longest, watch.longest());
    }
    state.SetIterationTime(longest);
    state.counters["max_stall_ms"] = longest * 1000;
    state.counters["answer_kb"] = double(answer.size()) / 1024;
  }
}

void stream_table_2000_rows(benchmark::State& state) {
  stream_sampled(state, table_answer(), double(state.range(0)), 200);
}
void stream_code_block_1mb(benchmark::State& state) {
  stream_sampled(state, code_answer(), double(state.range(0)), 200);
}
BENCHMARK(stream_table_2000_rows)
    ->ArgName("tps")
    ->Arg(40)
    ->Arg(400)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(stream_code_block_1mb)
    ->ArgName("tps")
    ->Arg(40)
    ->Arg(400)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A conversation with the answer reopened: the longest stall until it shows.
void reopen(benchmark::State& state, const std::string& answer) {
  for (auto _ : state) {
    Window win;
    StallWatch watch;
    win.pane().messages = {{true, "Show it"}, {false, answer}};
    settle(win);
    const double longest = watch.longest();
    state.SetIterationTime(longest);
    state.counters["max_stall_ms"] = longest * 1000;
  }
}
BENCHMARK_CAPTURE(reopen, table_2000_rows, table_answer())
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reopen, code_block_1mb, code_answer())
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

double process_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// An ordinary long answer of about 100 KB: sections of prose and lists.
std::string answer_100kb() {
  std::string text;
  for (int s = 1; text.size() < 100 * 1024; ++s) {
    text += "## Section " + std::to_string(s) + "\n\nThis part explains the **main idea** with " +
            "an *example* and a `call()`, and then goes on for a while in plain words so that " +
            "the paragraph is of an ordinary length.\n\n";
    for (int i = 1; i <= 8; ++i)
      text += "- point " + std::to_string(i) + ": a short note with `code` in it\n";
    text += "\n";
  }
  return text;
}

// The process's time per token at the start and at the end of a 100 KB answer, as a share of a
// core at 40 tokens a second: one frame per token, as the window draws them at that rate, painting
// what it asks to paint.
void cpu_share_100kb_answer_at_40_tokens_per_second(benchmark::State& state) {
  const std::string answer = answer_100kb();
  constexpr size_t TOKEN = 4;
  constexpr int TOKENS = 200;
  for (auto _ : state) {
    Window win;
    win.pane().messages = {{true, "Explain"}, {false, ""}};
    win.pane().pending = true;
    settle(win);
    const auto share = [&](size_t from) {
      win.pane().messages.back().text = answer.substr(0, from);
      settle(win);
      const double t0 = process_seconds();
      for (int k = 1; k <= TOKENS; ++k) {
        win.pane().messages.back().text = answer.substr(0, from + TOKEN * size_t(k));
        frame(win, false);
      }
      return (process_seconds() - t0) / TOKENS * 40 * 100;
    };
    const double start = share(0);
    const double end = share(answer.size() - TOKEN * TOKENS);
    state.SetIterationTime(end / 100);
    state.counters["cpu_share_start_pct"] = start;
    state.counters["cpu_share_end_pct"] = end;
  }
}
BENCHMARK(cpu_share_100kb_answer_at_40_tokens_per_second)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

double rss_mb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// An answer of about 445 KB nested four deep: lists in lists, each item with its emphasis, code
// and a quoted note, under headed sections.
std::string nested_answer() {
  std::string text = "The whole outline:\n\n";
  for (int s = 1; text.size() < 445 * 1024; ++s) {
    text += "## Section " + std::to_string(s) + "\n\n";
    for (int a = 1; a <= 6; ++a) {
      text += "- **part " + std::to_string(a) + "** of section " + std::to_string(s) + "\n";
      for (int b = 1; b <= 4; ++b) {
        text += "  - *step " + std::to_string(b) + "* uses `call_" + std::to_string(b) + "()`\n";
        for (int c = 1; c <= 3; ++c)
          text += "    - detail " + std::to_string(c) + ": see [the note](https://example.com/" +
                  std::to_string(s) + ") and ~~old~~ new\n";
        text += "      > a quoted remark on step " + std::to_string(b) + "\n";
      }
    }
    text += "\n";
  }
  return text + "That is the outline.\n";
}

// Resident memory kept after `answer` streamed in (in 40 parts) and was left for a new
// conversation.
void rss_after_leaving(benchmark::State& state, const std::string& answer) {
  for (auto _ : state) {
    Window win;
    settle(win);
    const double before = rss_mb();
    win.pane().messages = {{true, "Show it"}, {false, ""}};
    win.pane().pending = true;
    for (int k = 1; k <= 40; ++k) {
      win.pane().messages.back().text = answer.substr(0, answer.size() * size_t(k) / 40);
      frame(win);
    }
    win.pane().pending = false;
    settle(win);
    const double shown = rss_mb();
    win.pane().messages.clear();
    settle(win);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle(win);
    const double after = rss_mb();
    state.SetIterationTime(after - before);
    state.counters["rss_shown_mb"] = shown - before;
    state.counters["rss_kept_mb"] = after - before;
    state.counters["answer_kb"] = double(answer.size()) / 1024;
  }
}
void rss_after_leaving_a_1mb_code_answer(benchmark::State& state) {
  rss_after_leaving(state, code_answer());
}
void rss_after_leaving_a_445kb_nested_answer(benchmark::State& state) {
  rss_after_leaving(state, nested_answer());
}
BENCHMARK(rss_after_leaving_a_1mb_code_answer)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(rss_after_leaving_a_445kb_nested_answer)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A token's cost at the end of a long answer against its start. The answer streams at 400 tokens
// a second in real time, a piece of 7 tokens (28 bytes) a frame as the window takes them, the
// event loop running between pieces as the client's does; the figure is the process's time
// (every thread) per piece while the first pieces of the answer arrive and while its last ones
// do, the answer having jumped to just before them. `ratio` is the last over the first (goal
// 1.5): what a piece costs should depend on the piece and the block it lands in, not on what is
// shown above it.
std::string long_line_answer() {
  std::string text = "In one breath: ";
  for (int i = 0; text.size() < 100 * 1024; ++i)
    text += "word" + std::to_string(i % 97) + (i % 11 == 0 ? ", and then " : " ");
  return text + "\n";
}

std::string emphasis_answer() {
  std::string text;
  for (int s = 1; text.size() < 100 * 1024; ++s) {
    text += "Part " + std::to_string(s) + " says **this** and *that*, with `code` and ~~old~~ ";
    if (s % 40 == 0) text += "\n\n";
  }
  return text + "\n";
}

std::string shape_answer(int shape) {
  switch (shape) {
    case 0:
      return code_answer();
    case 1:
      return long_line_answer();
    case 2:
      return table_answer();
    case 3:
      return nested_answer();
    default:
      return emphasis_answer();
  }
}

void token_cost_end_vs_start(benchmark::State& state, int shape) {
  const std::string answer = shape_answer(shape);
  constexpr size_t PIECE = 7 * 4;
  constexpr auto GAP = std::chrono::microseconds(17'500);  // 7 tokens at 400 a second
  constexpr size_t PIECES = 150;
  for (auto _ : state) {
    Window win;
    win.pane().messages = {{true, "Show it"}, {false, ""}};
    win.pane().pending = true;
    settle(win);
    // Seconds of process time per piece, streaming PIECES pieces on from `from`.
    const auto per_piece = [&](size_t from) {
      win.pane().messages.back().text = answer.substr(0, from);
      win.d.render();
      settle(win);
      const double t0 = process_seconds();
      auto due = std::chrono::steady_clock::now();
      for (size_t k = 1; k <= PIECES; ++k) {
        win.pane().messages.back().text = answer.substr(0, from + PIECE * k);
        win.d.render();
        due += GAP;
        // The event loop runs until the next piece comes, as the window's would.
        for (auto now = std::chrono::steady_clock::now(); now < due;
             now = std::chrono::steady_clock::now()) {
          QEventLoop loop;
          QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(due - now), &loop,
                             &QEventLoop::quit);
          loop.exec();
        }
      }
      settle(win);
      return (process_seconds() - t0) / double(PIECES);
    };
    const double first = per_piece(PIECE);
    const double last = per_piece(answer.size() - PIECE * PIECES);
    state.SetIterationTime(last / first);
    state.counters["first_ms_per_piece"] = first * 1000;
    state.counters["last_ms_per_piece"] = last * 1000;
    state.counters["first_core_pct"] = first / 0.0175 * 100;
    state.counters["last_core_pct"] = last / 0.0175 * 100;
    state.counters["ratio"] = last / first;
    state.counters["answer_kb"] = double(answer.size()) / 1024;
  }
}
BENCHMARK_CAPTURE(token_cost_end_vs_start, code_block_1mb, 0)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(token_cost_end_vs_start, line_100kb, 1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(token_cost_end_vs_start, table_2000_rows, 2)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(token_cost_end_vs_start, nested_lists_445kb, 3)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(token_cost_end_vs_start, emphasis_100kb, 4)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
