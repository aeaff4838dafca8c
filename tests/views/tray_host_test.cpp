// The tray's view of the client: the snapshot it reads, the window operations and the quit steps
// that touch the preferences.
#include "app/tray_host.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "app/desktop.h"
#include "app/shell.h"
#include "prefs/config.h"
#include "views/frame.h"

namespace {

using namespace vestral_desktop;

TEST(TrayHost, SnapshotMirrorsTheEngineAndUpdateState) {
  app::Desktop d(config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
  views::MainWindow w(d);
  app::TrayHost host(d, &w, true);
  d.engine.running = true;
  d.engine.port = 11435;
  serve::EngineStatusSnapshot status;
  status.memory_kind = serve::MemoryKind::Vram;
  status.residents = std::vector<serve::Resident>{
      {.id = "r", .state = serve::ResidentState::Ready, .bytes = 1u << 30}};
  d.engine.status = status;
  d.update.restart_pending = "2.0.0";
  const tray::Snapshot s = host.snapshot();
  EXPECT_TRUE(s.engine_up);
  EXPECT_EQ(s.engine_port, 11435);
  EXPECT_EQ(s.memory_kind, tray::MEM_VRAM);
  ASSERT_TRUE(s.residents);
  EXPECT_EQ(s.residents->size(), 1u);
  EXPECT_EQ(s.update, tray::UpdatePhase::RestartPending);
  EXPECT_FALSE(s.caps[0].title.empty());
  EXPECT_TRUE(s.caps[0].ready) << "nothing counts as missing before the installed list arrives";
  d.engine.installed = serve::InstalledList{};
  EXPECT_FALSE(host.snapshot().caps[0].ready) << "no installed model serves translation";
  d.update.busy = true;
  EXPECT_EQ(host.update_phase(), tray::UpdatePhase::Busy);
}

TEST(TrayHost, HidesShowsNavigatesAndOpensTheAboutTab) {
  app::Desktop d(config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
  views::MainWindow w(d);
  app::TrayHost host(d, &w, true);
  w.show();
  EXPECT_TRUE(host.has_main_window());
  host.close_to_tray();
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(dock::WINDOW_SHOWN.load());
  host.show_main_window();
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(dock::WINDOW_SHOWN.load());
  host.navigate(10);
  EXPECT_EQ(d.page, 1);
  host.select_about_tab();
  EXPECT_TRUE(host.settings_tab_is_about());
}

TEST(TrayHost, TheQuitRecordsThatTheUserDidNotStopTheEngine) {
  config::DesktopPrefs p;
  p.engine_user_stopped = true;
  config::save(p);
  app::Desktop d(config::Loaded{p, config::Source::File}, false);
  app::TrayHost host(d, nullptr, false);
  EXPECT_FALSE(host.has_main_window());
  host.set_engine_user_stopped(false);
  EXPECT_FALSE(config::load().engine_user_stopped);
}

}  // namespace
