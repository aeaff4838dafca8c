// The capability page frame offscreen: switching between two capability pages with the render
// and the layout that follow (goal 16 ms), and the render of an open page after the engine's
// degraded flag flips (goal 2 ms). Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>

#include "app/core/desktop.h"
#include "app/engine/ops.h"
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
    {
      auto& e = app_test::edit(d.get<app::EngineOps>());
      e.running = true;
      e.status.emplace();
    }
    show(nav::Page::Translate);
    show(nav::Page::Ocr);
  }
  void show(nav::Page page) {
    d.navigate(page);
    d.render();
    QCoreApplication::processEvents();
  }
};

void switch_page(benchmark::State& state) {
  Window win;
  bool flip = false;
  for (auto _ : state) win.show((flip = !flip) ? nav::Page::Translate : nav::Page::Ocr);
}
BENCHMARK(switch_page)->Unit(benchmark::kMillisecond);

void banner_flag_sync(benchmark::State& state) {
  Window win;
  for (auto _ : state) {
    app_test::edit(win.d.get<app::EngineOps>()).status->degraded ^= true;
    win.d.render();
  }
}
BENCHMARK(banner_flag_sync)->Unit(benchmark::kMicrosecond);

}  // namespace
