// The settings page's costs: one render after a single flag change, a tab switch, and the file
// name proposed for a 1 MB answer. Run with QT_QPA_PLATFORM=offscreen; the goals are 2 ms, 16 ms
// and 1 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>

#include "app/core/desktop.h"
#include "app/logs/rules.h"
#include "app/settings/ops.h"
#include "state_access.h"
#include "ui/theme.h"
#include "views/frame.h"

namespace {

using namespace vestral_desktop;

struct Window {
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  views::MainWindow w{d};
  Window() {
    w.resize(1280, 800);
    w.show();
    d.navigate(nav::Page::Settings);
    d.render();
    QCoreApplication::processEvents();
  }
};

void sync_after_one_flag(benchmark::State& state) {
  Window win;
  win.d.get<app::SettingsOps>().set_settings_tab(nav::SettingsTab::Engine);
  win.d.render();
  for (auto _ : state) {
    auto& s = app_test::edit(win.d.get<app::SettingsOps>());
    s.memory_guard_saving = !s.memory_guard_saving;
    win.d.render();
  }
}
BENCHMARK(sync_after_one_flag)->Unit(benchmark::kMicrosecond);

void tab_switch(benchmark::State& state) {
  Window win;
  int i = 0;
  for (auto _ : state) {
    win.d.get<app::SettingsOps>().set_settings_tab(nav::SettingsTab(i++ % 4));
    win.d.render();
    QCoreApplication::processEvents();
  }
}
BENCHMARK(tab_switch)->Unit(benchmark::kMillisecond);

void answer_name_of_1mb(benchmark::State& state) {
  std::string text = "# " + std::string(1 << 20, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(app::logs::answer_md_name(text));
}
BENCHMARK(answer_name_of_1mb)->Unit(benchmark::kMicrosecond);

}  // namespace
