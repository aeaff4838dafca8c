// The conversation transcript offscreen: an answer streaming at 200 tokens a second into a
// 200-message conversation, timed as the UI thread's own time per token for everything that
// follows a token (render, layout, paint; goal 2 ms), and opening a stored 1,000-message
// conversation from the state change to the first paint (goal 100 ms). Run with
// QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/convo/ops.h"
#include "app/convo/rules.h"
#include "app/core/desktop.h"
#include "app/engine/ops.h"
#include "state_access.h"
#include "ui/theme.h"
#include "views/convo/body.h"
#include "views/frame.h"

namespace {

using namespace vestral_desktop;

// A question and an answer of the length and shape a chat usually has: a heading, a list, code
// and a citation.
app::Turn message(size_t i) {
  if (i % 2 == 0)
    return {true, "Question " + std::to_string(i) + ": how do the two reports compare on cost?"};
  return {false,
          "<think>Compare the totals first.</think>\n## Answer " + std::to_string(i) +
              "\n\nThe first report puts the cost at **12 %** above plan [1], the second at "
              "9 %.\n\n- staffing\n- materials\n- delays\n\n```\ntotal = a + b\n```\n\nBoth agree "
              "on the cause."};
}

struct Window {
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  views::MainWindow w{d};
  Window() {
    w.resize(1280, 900);
    w.show();
    d.navigate(nav::Page::Chat);
    flush();
  }
  app::ConvoPane& pane() {
    return app_test::edit(d.get<app::ConvoOps>()).convos[size_t(nav::Pane::Chat)];
  }
  void flush() {
    d.render();
    QCoreApplication::processEvents();
  }
  // Up to the first paint: layout and paint run now rather than on the next event-loop turn.
  // (A streamed token instead waits for the event loop, which lays out and paints only what
  // changed: `flush`.)
  void paint() {
    d.render();
    w.repaint();
    QCoreApplication::processEvents();
  }
};

// The time this thread has run, in seconds: what a token costs the UI thread, without the time
// it sits waiting for the next token.
double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// What the model sends, a few characters at a time: an answer of the usual shape (headings,
// paragraphs, a list, code, citations), or one paragraph that never ends (the worst case: every
// token lands in one growing block).
std::vector<std::string> tokens(bool one_paragraph) {
  std::string text;
  if (one_paragraph) {
    for (int i = 0; i < 600; ++i) text += "token ";
  } else {
    for (int i = 0; i < 6; ++i)
      text += "## Part " + std::to_string(i) +
              "\n\nThe first report puts the cost at **12 %** above plan [1], the second at 9 % "
              "because the delays were counted twice, once in staffing and once in materials, "
              "which the audit noticed only later.\n\n- staffing grew by a third\n- materials "
              "cost more than planned\n- delays added two months\n\n```\ntotal = staffing + "
              "materials\nprint(total)\n```\n\nBoth agree on the cause, and both ask for a "
              "review of the plan before the next phase starts.\n\n";
  }
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size(); at += 5) out.push_back(text.substr(at, 5));
  return out;
}

// One iteration is one token of a stream at 200 tokens a second: the token reaches the state
// (which asks for a render), then the event loop runs until the next token is due, drawing what
// it draws meanwhile. The time counted is this thread's own time from the token to the next.
void stream_200_tokens_per_second_into_200_messages(benchmark::State& state) {
  Window win;
  {
    auto& p = win.pane();
    for (size_t i = 0; i < 199; ++i) p.messages.push_back(message(i));
    p.messages.push_back({false, ""});
    p.pending = true;
  }
  win.paint();
  const auto toks = tokens(state.range(0) == 1);
  const std::uint64_t before = views::convo::row_renders();
  QEventLoop loop;
  QTimer next;
  next.setSingleShot(true);
  next.setTimerType(Qt::PreciseTimer);
  QObject::connect(&next, &QTimer::timeout, &loop, &QEventLoop::quit);
  using clock = std::chrono::steady_clock;
  constexpr auto GAP = std::chrono::milliseconds(5);
  auto due = clock::now();
  size_t k = 0;
  for (auto _ : state) {
    due += GAP;
    const double t0 = thread_seconds();
    win.pane().messages.back().text += toks[k++ % toks.size()];
    next.start(std::max(std::chrono::milliseconds(0),
                        std::chrono::ceil<std::chrono::milliseconds>(due - clock::now())));
    loop.exec();
    state.SetIterationTime(thread_seconds() - t0);
  }
  // How often the growing answer was drawn: at most once a frame, so about a third per token.
  state.counters["drawn_per_token"] =
      double(views::convo::row_renders() - before) / double(std::max<size_t>(k, 1));
  state.counters["answer_chars"] = double(win.pane().messages.back().text.size());
}
BENCHMARK(stream_200_tokens_per_second_into_200_messages)
    ->ArgName("one_paragraph")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(400)
    ->Unit(benchmark::kMillisecond);

void open_1000_message_conversation(benchmark::State& state) {
  Window win;
  std::vector<app::Turn> stored;
  for (size_t i = 0; i < 1000; ++i) stored.push_back(message(i));
  for (auto _ : state) {
    state.PauseTiming();
    win.d.get<app::ConvoOps>().new_convo();
    win.paint();
    std::vector<app::Turn> copy = stored;
    state.ResumeTiming();
    auto& p = win.pane();
    p.messages = std::move(copy);
    app::convo::follow(p);
    win.paint();
  }
}
BENCHMARK(open_1000_message_conversation)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
