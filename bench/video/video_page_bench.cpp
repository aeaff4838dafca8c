// The video page offscreen while a job runs: the render after a poll tick that changes only the
// progress text (the step moves on), and the paint the window then does of what changed. Goal:
// 2 ms or less. Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>

#include "app/core/desktop.h"
#include "app/selection/ops.h"
#include "app/video/ops.h"
#include "state_access.h"
#include "ui/theme.h"
#include "views/frame.h"

namespace {

using namespace vestral_desktop;

void progress_tick(benchmark::State& state) {
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  views::MainWindow w{d};
  w.resize(1280, 900);
  w.show();
  d.get<app::SelectionOps>().set_media_sub(1);
  {
    auto& s = app_test::edit(d.get<app::VideoOps>());
    app::VideoPlan plan;
    plan.choices = {5, 10};
    plan.max_seconds = 10;
    plan.default_seconds = 10;
    s.plan = app::PlanResult{plan};
    s.job.begin();
    s.job.view.step = image_events::StepProgress{0, 30, 600.0};
  }
  d.navigate(nav::Page::Image);
  d.render();
  QCoreApplication::processEvents();
  uint32_t step = 0;
  for (auto _ : state) {
    app_test::edit(d.get<app::VideoOps>()).job.view.step->step = ++step % 30;
    d.render();
    QCoreApplication::processEvents();
  }
}
BENCHMARK(progress_tick)->Unit(benchmark::kMicrosecond);

}  // namespace
