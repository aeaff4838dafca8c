// The model parameters dialog open over the window with the engine's values loaded: one keystroke
// in a field, then the render and the paint the window does of what changed (goal 16 ms). Run
// with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>

#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/model_params/ops.h"
#include "state_access.h"
#include "ui/theme.h"
#include "views/frame.h"

namespace {

using namespace vestral_desktop;

void dialog_frame(benchmark::State& state) {
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  views::MainWindow w{d};
  w.resize(1280, 800);
  w.show();
  auto& ops = d.get<app::ModelParamsOps>();
  ops.open("chatter-3b", "Chatter", "chat");
  // The read of the values goes to the engine tool; the bench fills them in itself.
  app::work_pool().waitForDone(5000);
  QCoreApplication::processEvents();
  auto& panel = *app_test::edit(ops).panel;
  panel.show = app::ShowState::Loaded;
  panel.busy = false;
  panel.error.reset();
  for (const app::ParamField& f : panel.fields) panel.rows.push_back({f.key, "0.7", "default"});
  d.render();
  QCoreApplication::processEvents();
  const std::string key = panel.fields.front().key;
  int i = 0;
  for (auto _ : state) {
    ops.edit_field(key, std::to_string(i++ % 100));
    d.render();
    QCoreApplication::processEvents();
  }
}
BENCHMARK(dialog_frame)->Unit(benchmark::kMillisecond);

}  // namespace
