// The batch panel offscreen with 5,000 rows: the render, layout and paint that follow one row's
// progress (goal 16 ms). Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>

#include "app/asr_batch/ops.h"
#include "app/core/desktop.h"
#include "state_access.h"
#include "ui/theme.h"
#include "views/frame.h"

namespace {

using namespace vestral_desktop;
namespace ev = serve::batch_events;

void panel_5000_rows(benchmark::State& state) {
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  // Built from `d` and declared after it, so the window is destroyed first, while the desktop
  // still exists.
  views::MainWindow w{d};
  w.resize(1280, 900);
  w.show();
  d.navigate(nav::Page::Asr);
  {
    auto& s = app_test::edit(d.get<app::AsrBatchOps>());
    s.running = true;
    s.out = "/home/me/Desktop/Lectures (transcripts)";
    s.view.progress_total = 5000;
    for (int i = 0; i < 5000; ++i)
      s.view.rows.push_back({"/data/lectures/week-" + std::to_string(i) + ".m4a",
                             ev::Running{40, static_cast<uint32_t>(i % 40)}});
  }
  // Draws the filled panel once before the loop, so building the 5,000 rows stays out of the
  // timing.
  d.render();
  QCoreApplication::processEvents();
  uint32_t n = 0;
  for (auto _ : state) {
    auto& s = app_test::edit(d.get<app::AsrBatchOps>());
    // `n` goes up before the modulo: the first pass writes 1, the 40th wraps to 0, so each pass
    // changes the row. `std::get` throws unless the row still holds `Running`.
    std::get<ev::Running>(s.view.rows[2500].state).done = ++n % 40;
    s.view.done = n % 5000;
    d.render();
    QCoreApplication::processEvents();
    // Paints the whole window at once, even where the events above redrew only a part.
    w.repaint();
  }
}
BENCHMARK(panel_5000_rows)->Unit(benchmark::kMillisecond);

}  // namespace
