// The chat knowledge-base views' costs: a render when nothing changed while an answer shows 50
// open citation cards (goal 2 ms), the first paint of the digest panel with 200 rows (goal
// 16 ms: the render, the layout and the paint the window does of what changed, /0; /1 forces the
// whole window to repaint as well), and reading a digest list of 10,000 documents, which the client
// does on its work pool. Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app/kb/ops.h"
#include "state_access.h"
#include "ui/theme.h"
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
    auto& kb = app_test::edit(d.get<app::KbOps>());
    kb.chat_kb_support = true;
    kb.kbs = {{"/home/u/Notes", "ready", "", 1, 10, false}};
    kb.kb_pick = app::kb::KbPick::all();
  }
  ~Window() { d.get<app::KbOps>().tear_down_all(); }
  app::KbState& kb() { return app_test::edit(d.get<app::KbOps>()); }
};

void message_with_50_cites_unchanged(benchmark::State& state) {
  Window win;
  auto& pane = app_test::edit(win.d.get<app::ConvoOps>()).convos[0];
  pane.messages = {{true, "Question?"}, {false, "An answer [1]."}};
  data::kb_cite::KbCited cited;
  for (uint64_t n = 1; n <= 50; ++n)
    cited.hits.push_back({n, "/home/u/Notes/file-" + std::to_string(n) + ".md",
                          "A passage of the document that the answer used."});
  pane.cites[1] = cited;
  pane.cites_open = {1};
  win.d.render();
  QCoreApplication::processEvents();
  for (auto _ : state) win.d.render();
}
BENCHMARK(message_with_50_cites_unchanged)->Unit(benchmark::kMicrosecond);

void digest_panel_200_rows_first_paint(benchmark::State& state) {
  Window win;
  app::kb::DigestList list{"double-chat", {}};
  for (int i = 0; i < 200; ++i)
    list.items.push_back(
        {i % 2 ? "missing" : "ok", "/home/u/Notes/doc-" + std::to_string(i) + ".md",
         i % 2 ? std::nullopt : std::optional<std::string>("A short digest of the document.")});
  uint64_t seq = 0;
  for (auto _ : state) {
    app::kb::DigestReady ready{++seq, "double-chat", {}};
    ready.lists.emplace_back(1, list);
    win.kb().kb_view = std::move(ready);
    win.d.render();
    QCoreApplication::processEvents();  // the layout and the paint of what changed
    if (state.range(0)) win.w.repaint();
    state.PauseTiming();
    win.kb().kb_view.reset();
    win.d.render();
    QCoreApplication::processEvents();  // the old rows go
    state.ResumeTiming();
  }
}
BENCHMARK(digest_panel_200_rows_first_paint)
    ->ArgName("whole_window")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void digest_list_of_10000(benchmark::State& state) {
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < 10000; ++i)
    items.push_back({{"status", "ok"},
                     {"path", "/home/u/Notes/doc-" + std::to_string(i) + ".md"},
                     {"digest", "A short digest of the document, a sentence or two long."}});
  const std::string text =
      nlohmann::json{{"type", "result"}, {"model", "m"}, {"items", items}}.dump();
  for (auto _ : state) benchmark::DoNotOptimize(app::kb::digest_list_of(text));
}
BENCHMARK(digest_list_of_10000)->Unit(benchmark::kMillisecond);

}  // namespace
