// The tray's view of the client: the snapshot it reads, the window operations and the quit steps
// that touch the preferences.
#include "app/shell/tray_host.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <fstream>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/downloads/ops.h"
#include "app/engine/ops.h"
#include "app/finetune/ops.h"
#include "app/import/ops.h"
#include "app/kb/ops.h"
#include "app/residents/ops.h"
#include "app/selection/ops.h"
#include "app/settings/ops.h"
#include "app/shell/shell.h"
#include "app/update/ops.h"
#include "prefs/config.h"
#include "state_access.h"
#include "texts/i18n.h"
#include "tray/actions.h"
#include "tray/poll.h"
#include "views/frame.h"

namespace {

using namespace vestral_desktop;

TEST(TrayHost, ADownloadFromTheTrayFetchesTheModelThePagesGateWaitsFor) {
  app::Desktop d(config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
  views::MainWindow w(d);
  app::TrayHost host(d, &w);
  // The search page waits for its knowledge bases' model, not for its own default one.
  app_test::edit(d.get<app::KbOps>()).gate_kb_model = "kb-embedder";
  app_test::edit(d.get<app::SelectionOps>()).gate_awaiting = data::domain::Domain::embed;
  host.confirm_model_download();
  EXPECT_EQ(d.get<app::DownloadsOps>().state().downloading,
            std::optional<std::string>("kb-embedder"));
  d.get<app::DownloadsOps>().cancel_download();
}

TEST(TrayHost, SnapshotMirrorsTheEngineAndUpdateState) {
  app::Desktop d(config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
  views::MainWindow w(d);
  app::TrayHost host(d, &w);
  auto& engine = app_test::edit(d.get<app::EngineOps>());
  engine.running = true;
  engine.port = 11435;
  serve::EngineStatusSnapshot status;
  status.memory_kind = serve::MemoryKind::Vram;
  status.residents = std::vector<serve::Resident>{
      {.id = "r", .state = serve::ResidentState::Ready, .bytes = 1u << 30}};
  engine.status = status;
  // The tests run neither as an AppImage nor with an update server: a copy that does not update
  // itself has no update row, whatever its state.
  app_test::edit(d.get<app::UpdateOps>()).installed = "2.0.0";
  EXPECT_EQ(host.snapshot().update, tray::UpdatePhase::NotOffered);
  app_test::edit(d.get<app::UpdateOps>()).way = app::UpdateWay::SelfUpdate;
  const tray::Snapshot s = host.snapshot();
  EXPECT_TRUE(s.engine_up);
  EXPECT_EQ(s.engine_port, 11435);
  EXPECT_EQ(s.memory_kind, tray::MEM_VRAM);
  ASSERT_TRUE(s.residents);
  EXPECT_EQ(s.residents->size(), 1u);
  EXPECT_EQ(s.update, tray::UpdatePhase::RestartPending);
  EXPECT_FALSE(s.caps[0].title.empty());
  EXPECT_TRUE(s.caps[0].ready) << "nothing counts as missing before the installed list arrives";
  d.get<app::CatalogOps>().apply_installed(serve::InstalledList{});
  EXPECT_FALSE(host.snapshot().caps[0].ready) << "no installed model serves translation";
  app_test::edit(d.get<app::UpdateOps>()).busy = true;
  EXPECT_EQ(host.update_phase(), tray::UpdatePhase::Busy);
  // While an unload runs the free-memory row counts nobody.
  const auto free_row = [&] { return tray::build_model(host.snapshot(), false).entries[1]; };
  EXPECT_TRUE(free_row().enabled);
  app_test::edit(d.get<app::ResidentsOps>()).unloading = true;
  EXPECT_FALSE(free_row().enabled);
  EXPECT_EQ(free_row().label, i18n::tr("tray.free_vram"));
}

// A release the update check found is what the update row offers, by its version, until its
// package is fetched; the row then offers the install, and after it the restart.
TEST(TrayHost, TheUpdateRowFollowsAReleaseOnOfferThroughItsDownloadAndInstall) {
  app::Desktop d(config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
  views::MainWindow w(d);
  app::TrayHost host(d, &w);
  auto& update = app_test::edit(d.get<app::UpdateOps>());
  update.way = app::UpdateWay::SelfUpdate;
  const auto row = [&] { return tray::build_model(host.snapshot(), false).entries[7].label; };
  EXPECT_EQ(row(), i18n::tr("tray.update"));
  update.offered = app::OfferedRelease{"1.2.3", "https://example.invalid/x.AppImage", "00"};
  EXPECT_EQ(host.update_phase(), tray::UpdatePhase::Offered);
  EXPECT_EQ(row(), i18n::trf("settings.update.download", {{"v", "1.2.3"}}));
  update.downloaded = app::DownloadedPackage{"/tmp/x.AppImage", "00"};
  EXPECT_EQ(row(), i18n::tr("settings.update.install"));
  update.installed = "1.2.3";
  EXPECT_EQ(row(), i18n::tr("update.restart_pill"));
}

// The capability rows of the menu the tray is sent: each names its model by the label the
// window shows, and says what keeps it from running.
TEST(TrayHost, CapabilityRowsNameTheModelByItsLabelAndSayWhatItAwaits) {
  i18n::EN = true;
  app::Desktop d(config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
  app::TrayHost host(d, nullptr);
  const auto model = [](const char* id, const char* category, const char* title) {
    data::CatalogModel m;
    m.id = id;
    m.category = category;
    m.display_title = title;
    return m;
  };
  auto& catalog = app_test::edit(d.get<app::CatalogOps>());
  catalog.models = {model("lingo-mt-1.8b", "translate", "Lingo MT"),
                    model("hear-2b", "asr", "Hear"), model("look-ocr-1b", "ocr", "Look"),
                    model("talk-7b", "chat", "Talk")};
  catalog.models[2].engine_supported = false;
  catalog.installed_ids = {"lingo-mt-1.8b", "look-ocr-1b"};
  catalog.installed_known = true;
  auto& download = app_test::edit(d.get<app::DownloadsOps>());
  download.downloading = "hear-2b";
  download.progress = std::pair<std::string, std::string>{"42", "3 MB/s"};

  const auto rows = [&] {
    std::vector<std::string> out;
    for (const tray::Entry& e : tray::build_model(host.snapshot(), false).entries)
      if (e.kind == tray::Entry::Kind::Submenu)
        for (size_t i = 0; i < 4; ++i) out.push_back(e.children[i].label);
    return out;
  };
  const std::string translate(data::domain::page_title(data::domain::Domain::translate));
  const std::string asr(data::domain::page_title(data::domain::Domain::asr));
  const std::string ocr(data::domain::page_title(data::domain::Domain::ocr));
  const std::string chat(data::domain::page_title(data::domain::Domain::chat));
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        translate + " · Lingo MT",
                        asr + " · Hear · Downloading 42%",
                        ocr + " · Look · " + std::string(i18n::tr("models.needs_engine_update")),
                        chat + " · Talk · Download",
                    }));
  download.verifying = true;
  EXPECT_EQ(rows()[1], asr + " · Hear · " + std::string(i18n::tr("models.verifying")));
  download.downloading.reset();
  EXPECT_EQ(rows()[1], asr + " · Hear · Download");
  i18n::EN = false;
}

// A capability opened from the tray runs the fine-tuned or imported file chosen for it, as the
// window does; a file chosen for a capability that takes none, or one not installed, counts not.
TEST(TrayHost, ACapabilityOpensWithTheFineTunedOrImportedFileChosenForIt) {
  app::Desktop d(config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
  app::TrayHost host(d, nullptr);
  data::finetune::FtModel tuned;
  tuned.id = "ft-1";
  tuned.category = "translate";
  tuned.installed = true;
  tuned.path = "/models/ft/tuned.gguf";
  app_test::edit(d.get<app::FinetuneOps>()).ft_models = {tuned};
  serve::finetune::ImportedModel own;
  own.id = "imp-1";
  own.installed = true;  // no category: an imported model counts as a chat model
  own.gguf_path = "/models/own.gguf";
  serve::finetune::ImportedModel pending = own;
  pending.installed = false;
  pending.gguf_path = "/models/half.gguf";
  app_test::edit(d.get<app::ImportOps>()).imported = {own, pending};
  auto& overrides = app_test::edit(d.get<app::SettingsOps>()).record.model_overrides;
  overrides = {{"translate", tuned.path}, {"chat", own.gguf_path}, {"asr", own.gguf_path}};

  const std::uint8_t translate = 0, asr = 1, chat = 3;
  EXPECT_EQ(host.selected_ft_path(translate), std::optional<std::string>(tuned.path));
  EXPECT_EQ(host.selected_imported_path(translate), std::nullopt);
  EXPECT_EQ(host.selected_imported_path(chat), std::optional<std::string>(own.gguf_path));
  EXPECT_EQ(host.selected_ft_path(chat), std::nullopt);
  EXPECT_EQ(host.selected_imported_path(asr), std::nullopt) << "speech takes no chosen file";
  overrides["chat"] = pending.gguf_path;
  EXPECT_EQ(host.selected_imported_path(chat), std::nullopt) << "not installed yet";
  EXPECT_EQ(host.selected_ft_path(16), std::nullopt);
}

TEST(TrayHost, HidesShowsNavigatesAndOpensTheAboutTab) {
  app::Desktop d(config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
  views::MainWindow w(d);
  app::TrayHost host(d, &w);
  w.show();
  EXPECT_TRUE(host.has_main_window());
  host.close_to_tray();  // no tray host here: minimised (the window test covers the hiding)
  EXPECT_TRUE(w.isMinimized());
  EXPECT_FALSE(dock::WINDOW_SHOWN.load());
  host.show_main_window();
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.isMinimized());
  EXPECT_TRUE(dock::WINDOW_SHOWN.load());
  host.navigate(10);  // the tray names pages by number: speech synthesis shows on speech
  EXPECT_EQ(d.page(), nav::Page::Asr);
  host.select_about_tab();
  EXPECT_TRUE(host.settings_tab_is_about());
}

TEST(TrayHost, TheQuitRecordsThatTheUserDidNotStopTheEngine) {
  config::DesktopPrefs p;
  p.engine_user_stopped = true;
  config::save(p);
  app::Desktop d(config::Loaded{p, config::Source::File}, false);
  app::TrayHost host(d, nullptr);
  EXPECT_FALSE(host.has_main_window());
  host.set_engine_user_stopped(false);
  EXPECT_FALSE(config::load().engine_user_stopped);
}

// Runs background work at once and records the fallback timers instead of arming them.
struct InlineScheduler : tray::Scheduler {
  std::vector<std::chrono::milliseconds> delays;
  void background(std::function<void()> work, std::function<void()> then) override {
    work();
    then();
  }
  void after(std::chrono::milliseconds delay, std::function<void()>) override {
    delays.push_back(delay);
  }
};

// The double's log lines of `serve` commands (preference writes also ask it where config.toml is).
std::vector<std::string> engine_commands() {
  std::vector<std::string> out;
  std::ifstream in(std::string(std::getenv("HOME")) + "/double.log");
  for (std::string line; std::getline(in, line);)
    if (line.find(R"("argv":["serve")") != std::string::npos) out.push_back(line);
  return out;
}

TEST(TrayHost, QuitAsksTheEngineToStopWhenIdleThenAtOnceWithinTheFallback) {
  app::Desktop d(config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
  app::TrayHost host(d, nullptr);
  InlineScheduler scheduler;
  const size_t before = engine_commands().size();

  tray::quit_all(host, scheduler);
  auto calls = engine_commands();
  ASSERT_EQ(calls.size(), before + 1);
  EXPECT_NE(calls.back().find(R"("argv":["serve","stop","--when-idle"])"), std::string::npos)
      << calls.back();
  EXPECT_NE(calls.back().find(R"("KELVARN_PARENT_PID":null)"), std::string::npos);
  EXPECT_TRUE(scheduler.delays.empty());  // the first quit waits as long as the engine needs
  EXPECT_FALSE(config::load().engine_user_stopped);

  tray::quit_all(host, scheduler);
  calls = engine_commands();
  ASSERT_EQ(calls.size(), before + 2);
  EXPECT_NE(calls.back().find(R"("argv":["serve","stop"])"), std::string::npos) << calls.back();
  EXPECT_EQ(scheduler.delays, std::vector<std::chrono::milliseconds>{tray::FORCE_QUIT_AFTER});
  EXPECT_EQ(tray::FORCE_QUIT_AFTER, std::chrono::milliseconds(8000));

  tray::quit_all(host, scheduler);  // a third quit does nothing more
  EXPECT_EQ(engine_commands().size(), before + 2);
}

}  // namespace
