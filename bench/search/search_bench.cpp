// The search page's costs: the render and paint after a progress tick that changes one
// knowledge-base row, and the first paint of 10,000 hits and of a section of 10,000 knowledge
// bases. A first paint counts the render and the turn of the event loop that lays the page out and
// paints it; the lists build the rows past their first screenful in the turns after it, which the
// page does not wait for. Run with QT_QPA_PLATFORM=offscreen; the goals are 2 ms for the tick and
// 16 ms for the large paints.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "app/core/desktop.h"
#include "app/kb/ops.h"
#include "state_access.h"
#include "ui/theme.h"
#include "views/frame.h"

namespace {

using namespace vestral_desktop;
using data::kb::KbEntry;

struct Window {
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  views::MainWindow w{d};
  Window() {
    w.resize(1280, 900);
    w.show();
    d.navigate(nav::Page::Embed);
    d.render();
    // The window's own first exposure and paint come before what is measured.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  app::KbState& kb() { return app_test::edit(d.get<app::KbOps>()); }
};

std::vector<KbEntry> bases(size_t n) {
  std::vector<KbEntry> out;
  for (size_t i = 0; i < n; ++i)
    out.push_back({"/home/u/folder-" + std::to_string(i), i % 3 ? "ready" : "pending",
                   "embed-small", static_cast<int64_t>(i + 1), static_cast<int64_t>(i), false});
  return out;
}

std::vector<serve::kb_search::SearchHit> hits(size_t n) {
  std::vector<serve::kb_search::SearchHit> out;
  for (size_t i = 0; i < n; ++i)
    out.push_back({"/home/u/notes/file-" + std::to_string(i) + ".md", "a snippet", 1, 0.5f,
                   std::nullopt, true, i % 2 == 0});
  return out;
}

void progress_tick_repaints_one_row(benchmark::State& state) {
  Window win;
  win.kb().kbs = bases(50);
  win.kb().kb_indexing = 2;
  win.d.render();
  uint64_t done = 0;
  for (auto _ : state) {
    win.kb().kb_index_progress = data::kb::KbIndexProgress{++done % 100, 100, 0, 0, 30};
    win.d.render();
    QCoreApplication::processEvents();  // the paint of what changed
  }
}
BENCHMARK(progress_tick_repaints_one_row)->Unit(benchmark::kMicrosecond);

void hits_10000_first_paint(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto win = std::make_unique<Window>();
    win->kb().search_query = "query";
    win->kb().search_hits = hits(10000);
    state.ResumeTiming();
    win->d.render();
    QCoreApplication::processEvents();
    state.PauseTiming();
    win.reset();  // tearing the page down is not part of its first paint
    state.ResumeTiming();
  }
}
BENCHMARK(hits_10000_first_paint)->Unit(benchmark::kMillisecond)->Iterations(3);

// Not a goal: the whole cost of 10,000 hits, the first paint and the turns after it that build and
// measure the rows below it, until the list's height is exact.
void hits_10000_until_all_rows_are_measured(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto win = std::make_unique<Window>();
    win->kb().search_query = "query";
    win->kb().search_hits = hits(10000);
    state.ResumeTiming();
    win->d.render();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    state.PauseTiming();
    win.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(hits_10000_until_all_rows_are_measured)->Unit(benchmark::kMillisecond)->Iterations(3);

void section_10000_first_paint(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto win = std::make_unique<Window>();
    win->kb().kbs = bases(10000);
    state.ResumeTiming();
    win->d.render();
    QCoreApplication::processEvents();
    state.PauseTiming();
    win.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(section_10000_first_paint)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
