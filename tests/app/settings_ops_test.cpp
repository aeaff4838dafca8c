// The settings, locations, logs and update operations against the engine double: the argv each
// setter sends, busy flags, failure lines, stale reads, flashes and the update actions against a
// loopback manifest server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QClipboard>
#include <atomic>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "app/core/desktop.h"
#include "app/engine/ops.h"
#include "app/locations/ops.h"
#include "app/logs/ops.h"
#include "app/settings/ops.h"
#include "app/update/adapter.h"
#include "app/update/ops.h"
#include "app/update/rules.h"
#include "app_env.h"
#include "free_port.h"
#include "prefs/config.h"
#include "serve/runners.h"
#include "serve/settings_calls.h"
#include "texts/i18n.h"
#include "ui/appearance.h"
#include "ui/theme.h"

namespace settings_ops_test {

namespace {

using namespace vestral_desktop;
using app::Desktop;
using app_test::edit;
namespace fs = std::filesystem;

config::Loaded fresh() { return config::Loaded{config::DesktopPrefs{}, config::Source::Absent}; }

fs::path config_toml() { return app_test::home() / ".orvalis/profiles/default/config.toml"; }

void write_config(const std::string& text) {
  fs::create_directories(config_toml().parent_path());
  std::ofstream(config_toml(), std::ios::trunc) << text;
}

bool called(const std::string& argv) {
  const auto calls = app_test::double_calls();
  return std::find(calls.begin(), calls.end(), argv) != calls.end();
}

// Captures standard error while it lives.
class StderrCapture {
 public:
  StderrCapture() : old_(std::cerr.rdbuf(buf_.rdbuf())) {}
  ~StderrCapture() { std::cerr.rdbuf(old_); }
  std::string text() const { return buf_.str(); }

 private:
  std::stringstream buf_;
  std::streambuf* old_;
};

struct SettingsOpsTest : ::testing::Test {
  std::unique_ptr<Desktop> d;
  void SetUp() override {
    write_config("");
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
    serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", std::nullopt);
    d = std::make_unique<Desktop>(fresh(), false);
    app_test::settle();
    app_test::clear_double_log();
  }
  void TearDown() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
    serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", std::nullopt);
  }
  app::SettingsOps& settings() { return d->get<app::SettingsOps>(); }
};

// A theme pick that resolves to the mode already shown stores the pick and redraws, but neither
// applies the palette again nor refreshes every view's look; a real change of mode, or of
// language, does both.
TEST_F(SettingsOpsTest, ThemePickRefreshesTheLookOnlyWhenTheModeChanges) {
  edit(settings()).record.theme = "";
  theme::LIGHT = true;
  const uint64_t at_rest = d->look_revision();
  settings().set_theme("light");
  EXPECT_EQ(settings().state().record.theme, "light");
  EXPECT_EQ(d->look_revision(), at_rest) << "the same mode refreshed the whole look";
  settings().set_theme("dark");
  EXPECT_FALSE(theme::light());
  EXPECT_EQ(d->look_revision(), at_rest + 1);
  settings().set_language(i18n::EN ? "zh" : "en");
  EXPECT_EQ(d->look_revision(), at_rest + 2);
  settings().set_theme("light");
  EXPECT_TRUE(theme::light());
  EXPECT_EQ(d->look_revision(), at_rest + 3);
  settings().set_language("zh");
}

TEST_F(SettingsOpsTest, PortIsCheckedThenWrittenWithoutRestartingAnything) {
  auto* in = d->input("input-engine-port");
  ASSERT_NE(in, nullptr);
  in->set_text("80 80");
  settings().save_port();
  EXPECT_EQ(settings().state().port_note, i18n::Message::tr("settings.port.invalid"));
  in->set_text(" +2000 ");
  settings().save_port();
  settings().save_port();  // a second confirmation while the first runs does nothing
  ASSERT_TRUE(app_test::wait_until([&] { return !settings().state().port_saving; }));
  app_test::settle();
  EXPECT_EQ(settings().state().port_note, i18n::Message::tr("settings.port.saved"));
  const auto calls = app_test::double_calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "config set serve-port 2000"), 1);
  EXPECT_FALSE(called("serve restart"));
}

TEST_F(SettingsOpsTest, ApiKeyGenerateRestartsRereadsAndNeverPrintsTheKey) {
  StderrCapture err;
  settings().set_api_key("generate");
  EXPECT_TRUE(settings().state().api_key_state.busy);
  ASSERT_TRUE(app_test::wait_until([&] { return !settings().state().api_key_state.busy; }));
  const auto& k = settings().state().api_key_state;
  ASSERT_TRUE(k.key.has_value());
  EXPECT_TRUE(k.key->starts_with("ok-"));
  EXPECT_FALSE(k.message);
  EXPECT_TRUE(called("config set api-key generate"));
  EXPECT_TRUE(called("serve restart"));
  EXPECT_EQ(err.text().find(*k.key), std::string::npos);
}

TEST_F(SettingsOpsTest, ApiKeyFailuresGoToTheirLines) {
  struct Case {
    const char* fail;
    const char* line;
    bool restart_ran;
    bool message;
  } cases[] = {
      {"api-key", "[api-key] 设置失败：nope\n", false, false},
      {"restart", "[api-key] 已写入密钥但重启引擎失败（请手动重启引擎生效）：nope\n", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    app_test::clear_double_log();
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", c.fail);
    serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", "Error: nope");
    StderrCapture err;
    settings().set_api_key("none");
    ASSERT_TRUE(app_test::wait_until([&] { return !settings().state().api_key_state.busy; }));
    EXPECT_NE(err.text().find(c.line), std::string::npos) << err.text();
    EXPECT_EQ(called("serve restart"), c.restart_ran);
    EXPECT_EQ(settings().state().api_key_state.message.has_value(), c.message);
  }
}

TEST_F(SettingsOpsTest, MemoryGuardShowsItsOutcomeForItsOwnTime) {
  settings().guard_status_for = std::chrono::milliseconds(300);
  settings().set_memory_guard("balanced");  // the shown level: nothing to write
  EXPECT_FALSE(settings().state().memory_guard_saving);
  settings().set_memory_guard("strict");
  ASSERT_TRUE(
      app_test::wait_until([&] { return settings().state().memory_guard_status.has_value(); }));
  EXPECT_EQ(settings().state().record.memory_guard, "strict");
  EXPECT_EQ(settings().state().memory_guard_status, true);
  ASSERT_TRUE(
      app_test::wait_until([&] { return !settings().state().memory_guard_status.has_value(); }));
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "memory-guard");
  StderrCapture err;
  settings().set_memory_guard("off");
  ASSERT_TRUE(
      app_test::wait_until([&] { return settings().state().memory_guard_status.has_value(); }));
  EXPECT_EQ(settings().state().memory_guard_status, false);
  EXPECT_EQ(settings().state().record.memory_guard, "strict");
  EXPECT_NE(err.text().find("[memguard] 设置内存护栏档位失败："), std::string::npos);
  EXPECT_TRUE(called("config set memory-guard strict"));
}

TEST_F(SettingsOpsTest, SwitchesWriteTheirValuesAndAutostartNeverChanges) {
  const bool idle = settings().state().record.idle_sleep;
  settings().toggle_idle_sleep();
  settings().toggle_copy_input();
  settings().toggle_copy_input();  // busy: ignored
  StderrCapture err;
  settings().toggle_autostart();
  ASSERT_TRUE(app_test::wait_until([&] {
    return settings().state().record.idle_sleep != idle && !settings().state().copy_input_busy &&
           !settings().state().autostart_busy;
  }));
  EXPECT_TRUE(called(std::string("config set idle-unload-minutes ") + (idle ? "0" : "20")));
  EXPECT_TRUE(called("config set artifacts-copy-input true"));
  EXPECT_TRUE(settings().state().artifacts_copy_input);
  EXPECT_FALSE(settings().state().record.autostart);
  EXPECT_NE(err.text().find("[autostart] 设置开机自启失败：当前平台暂不支持开机自启\n"),
            std::string::npos);
}

// The desktop gives no light/dark answer here (no session bus): "system" follows the platform's
// own palette, light offscreen, and not the dark palette the client put in its place at start.
TEST_F(SettingsOpsTest, SystemThemeWithoutADesktopAnswerFollowsThePlatformPalette) {
  auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(application, nullptr);
  for (const bool watch : {true, false}) {
    SCOPED_TRACE(watch ? "watching the desktop" : "not watching");
    d.reset();
    theme::LIGHT = false;
    theme::inject(*application);
    config::Loaded start = fresh();
    start.prefs.theme = "dark";
    d = std::make_unique<Desktop>(start, watch);
    app_test::settle();
    settings().set_theme("system");
    EXPECT_EQ(settings().state().record.theme, "system");
    EXPECT_TRUE(theme::light());
    EXPECT_TRUE(theme::palette_is_light(QGuiApplication::palette())) << "the light palette is in";
  }
  d.reset();
  theme::LIGHT = true;
  theme::inject(*application);
}

TEST_F(SettingsOpsTest, DeviceAndDownloadSourceWrites) {
  edit(settings()).device_menu_open = true;
  settings().set_default_device("auto");  // the current device: only closes the picker
  EXPECT_FALSE(settings().state().device_menu_open);
  EXPECT_FALSE(settings().state().device_saving);
  settings().set_default_device("cuda:0");
  ASSERT_TRUE(app_test::wait_until([&] { return !settings().state().device_saving; }));
  EXPECT_EQ(settings().state().record.default_device, "cuda:0");

  // Not yet confirmed: choosing the shown value writes it; afterwards it does not.
  settings().set_download_source("auto");
  ASSERT_TRUE(app_test::wait_until([&] { return settings().state().download_source_known; }));
  app_test::clear_double_log();
  settings().set_download_source("auto");
  EXPECT_FALSE(settings().state().download_source_saving);
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "download-source");
  serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", "Error: offline");
  settings().set_download_source("huggingface,modelscope");
  ASSERT_TRUE(app_test::wait_until([&] { return !settings().state().download_source_saving; }));
  EXPECT_EQ(settings().state().download_source_error, "offline") << "the cleaned engine text";
  EXPECT_EQ(settings().state().record.download_source, "auto");
}

TEST_F(SettingsOpsTest, ReadersTakeTypedValuesUnlessTheUserChangedThemMeanwhile) {
  write_config(
      "idle_unload_minutes = 4294967296\nartifacts_copy_input = true\nmemory_guard = \"custom\"\n"
      "default_device = \"cuda:1\"\ndownload_source = \"HuggingFace, ModelScope\"\n");
  edit(settings()).record.idle_sleep = false;
  settings().refresh_idle_toggle();
  settings().refresh_copy_input_toggle();
  settings().refresh_memory_guard();
  settings().refresh_default_device();
  settings().refresh_download_source();
  app_test::settle();
  const auto& s = settings().state();
  EXPECT_TRUE(s.record.idle_sleep) << "2^32 minutes is not off";
  EXPECT_TRUE(s.artifacts_copy_input);
  EXPECT_EQ(s.record.memory_guard, "custom");
  EXPECT_EQ(s.record.default_device, "cuda:1");
  EXPECT_TRUE(s.device_known);
  EXPECT_EQ(s.record.download_source, "huggingface,modelscope");
  EXPECT_TRUE(s.download_source_known);

  // Stale: a value changed (or a write started) while the read ran is kept.
  write_config(
      "memory_guard = \"off\"\ndownload_source = \"auto\"\nidle_unload_minutes = \"20\"\n");
  settings().refresh_memory_guard();
  settings().refresh_download_source();
  settings().refresh_idle_toggle();
  edit(settings()).record.memory_guard = "relaxed";
  ++edit(settings()).download_source_gen;
  app_test::settle();
  EXPECT_EQ(s.record.memory_guard, "relaxed");
  EXPECT_EQ(s.record.download_source, "huggingface,modelscope");
  EXPECT_TRUE(s.record.idle_sleep) << "a string is no count";

  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "config show");
  settings().refresh_default_device();
  app_test::settle();
  EXPECT_FALSE(s.device_known);
  EXPECT_EQ(s.record.default_device, "cuda:1");
}

TEST_F(SettingsOpsTest, TabSwitchClosesThePickerOnlyOnARealChange) {
  int tops = 0;
  QObject::connect(d.get(), &Desktop::content_to_top, [&] { ++tops; });
  edit(settings()).device_menu_open = true;
  settings().set_settings_tab(nav::SettingsTab::General);
  EXPECT_TRUE(settings().state().device_menu_open);
  EXPECT_EQ(tops, 0);
  settings().set_settings_tab(nav::SettingsTab::Engine);
  EXPECT_FALSE(settings().state().device_menu_open);
  EXPECT_EQ(tops, 1);
}

TEST_F(SettingsOpsTest, LocationsReadChangeResetAndFailure) {
  auto& loc = d->get<app::LocationsOps>();
  loc.refresh_locations();
  ASSERT_TRUE(app_test::wait_until([&] { return loc.state().info.has_value(); }));
  EXPECT_TRUE(loc.state().info->export_is_default);
  const uint64_t rev = loc.revision();
  loc.refresh_locations();
  app_test::settle();
  EXPECT_EQ(loc.revision(), rev) << "the same reading changes nothing";

  const fs::path target = app_test::home() / "exports";
  fs::create_directories(target);
  edit(loc).gear_open = true;
  edit(loc).busy = true;
  loc.apply_export_dir(target.native());
  ASSERT_TRUE(app_test::wait_until([&] { return !loc.state().info->export_is_default; }));
  EXPECT_EQ(loc.state().info->export_dir, target.string());
  EXPECT_FALSE(loc.state().gear_open);
  EXPECT_FALSE(loc.state().busy);

  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "export-dir");
  serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", "Error: refused");
  edit(loc).gear_open = true;
  loc.reset_export_dir();
  loc.reset_export_dir();  // busy: ignored
  ASSERT_TRUE(app_test::wait_until([&] { return !loc.state().busy; }));
  ASSERT_TRUE(loc.state().error);
  EXPECT_EQ(loc.state().error->to_text(),
            std::string(i18n::tr("settings.export_dir.failed")) + "：refused");
  EXPECT_TRUE(loc.state().gear_open);
  const auto calls = app_test::double_calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "config set export-dir default"), 1);
}

TEST_F(SettingsOpsTest, LogExportWritesTheArchiveAndReportsFailures) {
  auto& logs = d->get<app::LogsOps>();
  write_config("export_dir = \"" + app_test::home().string() + "\"\n");
  logs.export_logs();
  logs.export_logs();  // busy: ignored
  ASSERT_TRUE(app_test::wait_until([&] { return logs.state().log_export_result.has_value(); }));
  const auto* done = std::get_if<app::Exported>(&*logs.state().log_export_result);
  ASSERT_NE(done, nullptr);
  EXPECT_TRUE(fs::is_regular_file(done->path));
  EXPECT_TRUE(done->path.filename().string().starts_with("orvalis-logs-"));
  const auto calls = app_test::double_calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.starts_with("log export "); }),
            1);

  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "log");
  serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", "Error: zip failed");
  StderrCapture err;
  logs.export_logs();
  EXPECT_FALSE(logs.state().log_export_result) << "a new export clears the old outcome";
  ASSERT_TRUE(app_test::wait_until([&] { return logs.state().log_export_result.has_value(); }));
  EXPECT_EQ(std::get<app::ExportFailed>(*logs.state().log_export_result).message, "zip failed");
  logs.reveal_export("/tmp/x.zip");
  app_test::settle();
  EXPECT_NE(err.text().find("[log-reveal] 在文件管理器中显示导出文件失败：zip failed\n"),
            std::string::npos);
}

TEST_F(SettingsOpsTest, PathsReachTheEngineAsTheirBytes) {
  // A folder name that is not UTF-8 still names the folder: a lossy copy would miss it.
  const fs::path odd = app_test::home() / std::string("r\xff\xfe.zip");
  ASSERT_TRUE(serve::engine::log_export(odd).has_value());
  EXPECT_TRUE(fs::is_regular_file(odd));
  EXPECT_TRUE(serve::engine::log_reveal(odd).has_value());
}

TEST_F(SettingsOpsTest, CopyFlashesKeepTheirOwnTime) {
  auto& logs = d->get<app::LogsOps>();
  logs.flash_for = std::chrono::milliseconds(400);
  logs.do_copy("a", "");
  app_test::settle();
  EXPECT_FALSE(logs.state().copied) << "an empty text copies nothing";
  const uint64_t ended = logs.flash_ends();
  logs.do_copy("a", "first");
  ASSERT_TRUE(app_test::wait_until([&] { return logs.state().copied.has_value(); }));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "first");
  EXPECT_EQ(logs.copy_state("a"), app::CopyState::Copied);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  logs.do_copy("b", "second");
  ASSERT_TRUE(app_test::wait_until([&] { return logs.copy_state("b") == app::CopyState::Copied; }));
  EXPECT_EQ(logs.copy_state("a"), app::CopyState::None);
  // The first copy's timer fires in between and leaves the second flash alone.
  ASSERT_TRUE(app_test::wait_until([&] { return logs.flash_ends() > ended; }));
  EXPECT_EQ(logs.copy_state("b"), app::CopyState::Copied);
  ASSERT_TRUE(app_test::wait_until([&] { return !logs.state().copied; }));

  logs.copy_version();
  ASSERT_TRUE(app_test::wait_until([&] { return logs.state().version_copied.has_value(); }));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "v0.6.2");
  EXPECT_EQ(logs.state().version_copied, true);
}

// A loopback server with a manifest and a package; the update checks point at it by code.
struct UpdateOpsTest : SettingsOpsTest {
  fs::path site = app_test::home() / "site";
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<int> requests{0};
  void SetUp() override {
    SettingsOpsTest::SetUp();
    fs::create_directories(site);
    server.set_mount_point("/", site.native());
    server.set_logger([this](const httplib::Request&, const httplib::Response&) { ++requests; });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    d->get<app::UpdateOps>().source = dessaro_update::manifest::Source::from_walk(
        updater::product(), "http://127.0.0.1:" + std::to_string(port) + "/version.json");
    // The tests do not run as an AppImage, the one kind of copy that updates itself.
    edit(d->get<app::UpdateOps>()).way = app::UpdateWay::SelfUpdate;
  }
  void TearDown() override {
    server.stop();
    thread.join();
    SettingsOpsTest::TearDown();
  }
  void manifest(const std::string& body) { std::ofstream(site / "version.json") << body; }
};

TEST_F(UpdateOpsTest, CheckOutcomesSetTheRow) {
  auto& up = d->get<app::UpdateOps>();
  struct Case {
    const char* name;
    std::string manifest;
    bool offered;
    std::optional<i18n::Message> status;
  } cases[] = {
      {"same version", R"({"version": "0.6.2"})", false, i18n::Message::tr("update.up_to_date")},
      {"newer without a package", R"({"version": "0.9.0"})", false,
       i18n::Message::trf("update.pending_platform", {{"version", "0.9.0"}})},
      {"newer",
       R"({"version": "0.9.0", "linux": {"appimage": "/p.AppImage", "appimage_sha256": ")" +
           std::string(64, 'a') + R"("}})",
       true, std::nullopt},
      {"broken", "{", true, i18n::Message::tr("update.err.bad_manifest")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manifest(c.manifest);
    up.check_update();
    EXPECT_TRUE(up.state().busy);
    ASSERT_TRUE(app_test::wait_until([&] { return !up.state().busy; }));
    EXPECT_EQ(up.state().offered.has_value(), c.offered);
    EXPECT_EQ(up.state().status, c.status);
  }
  edit(up).installed = "0.9.0";
  up.check_update();
  EXPECT_FALSE(up.state().busy) << "an installed version only says so";
  EXPECT_EQ(up.state().status, i18n::Message::tr("update.installed_restart"));
}

// Without an update server, or when not running as an AppImage, nothing is fetched: neither the
// start-up cycle nor a click checks or downloads, and the row says how this copy is updated.
TEST_F(UpdateOpsTest, ACopyThatDoesNotReplaceItselfFetchesNothing) {
  EXPECT_NE(Desktop(fresh(), false).get<app::UpdateOps>().state().way, app::UpdateWay::SelfUpdate)
      << "the tests run neither as an AppImage nor with an update server";
  auto& up = d->get<app::UpdateOps>();
  manifest(R"({"version": "0.9.0", "linux": {"appimage": "/p.AppImage", "appimage_sha256": ")" +
           std::string(64, 'a') + R"("}})");
  for (const app::UpdateWay way :
       {app::UpdateWay::NoServer, app::UpdateWay::PackageManager, app::UpdateWay::NotAppImage}) {
    SCOPED_TRACE(static_cast<int>(way));
    edit(up) = app::UpdateState{.way = way};
    up.auto_update_check();
    EXPECT_FALSE(up.state().busy);
    up.check_update();
    EXPECT_FALSE(up.state().busy);
    edit(up).offered = app::OfferedRelease{"0.9.0", "http://127.0.0.1:1/p.AppImage", "a"};
    up.download_update();
    EXPECT_FALSE(up.state().busy);
    EXPECT_FALSE(up.state().downloaded);
    EXPECT_FALSE(app::update::update_row(up.state()).button);
  }
  // Each step sets `busy` before its work starts: none started.
  EXPECT_EQ(requests.load(), 0);
  // The same steps on a self-updating copy do ask the server, so the zero above means something.
  edit(up) = app::UpdateState{};
  up.check_update();
  ASSERT_TRUE(app_test::wait_until([&] { return !up.state().busy; }));
  EXPECT_GE(requests.load(), 1);
  EXPECT_TRUE(up.state().offered);
}

// A package left for the user to move: its folder opens in the file manager, a folder that has
// gone says where to look instead, and the next check forgets the package.
// A package the client could not put in place is left to the user as a program they can start
// (a downloaded package is private and not executable until then).
TEST_F(SettingsOpsTest, APackageLeftToTheUserIsMadeExecutableForItsOwner) {
  const fs::path package = app_test::home() / "kept-orvalis-desktop-0.9.0.AppImage";
  std::ofstream(package) << "package";
  fs::permissions(package, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(updater::platform::keep_for_hand_install(package));
  EXPECT_EQ(fs::status(package).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(updater::platform::keep_for_hand_install(app_test::home() / "gone.AppImage"));
}

TEST_F(UpdateOpsTest, APackageLeftToMoveByHandOpensItsFolderUntilTheNextCheck) {
  auto& up = d->get<app::UpdateOps>();
  const std::string gone = (app_test::home() / "gone" / "Orvalis.AppImage").native();
  edit(up).installer_image = gone;
  up.open_update_in_finder();
  // Without a file manager to show it, the text names the file itself.
  EXPECT_EQ(up.state().status, i18n::Message::trf("update.err.open_dmg", {{"path", gone}}));
  EXPECT_NE(up.state().status->to_text().find(gone), std::string::npos);
  manifest(R"({"version": "0.6.2"})");
  up.check_update();
  EXPECT_FALSE(up.state().installer_image) << "a check starts afresh";
  ASSERT_TRUE(app_test::wait_until([&] { return !up.state().busy; }));
  EXPECT_EQ(up.state().status, i18n::Message::tr("update.up_to_date"));
  edit(up).status.reset();
  up.open_update_in_finder();
  EXPECT_FALSE(up.state().status) << "nothing left to open: nothing happens";
}

TEST_F(UpdateOpsTest, DownloadVerifiesIntoThePrivateUpdatesFolder) {
  auto& up = d->get<app::UpdateOps>();
  const std::string package = std::string(
                                  "\x7f"
                                  "ELF\x02\x01\x01\x00"
                                  "AI\x02",
                                  11) +
                              "body";
  std::ofstream(site / "p.AppImage", std::ios::binary) << package;
  // A digest the bytes do not match: refused, nothing left to install.
  edit(up).offered = app::OfferedRelease{
      "0.9.0", "http://127.0.0.1:" + std::to_string(port) + "/p.AppImage", std::string(64, '0')};
  up.download_update();
  ASSERT_TRUE(app_test::wait_until([&] { return !up.state().busy; }));
  EXPECT_FALSE(up.state().downloaded);
  EXPECT_EQ(up.state().status, i18n::Message::tr("update.err.checksum"));
  const fs::path updates = app_test::home() / ".orvalis/updates";
  EXPECT_EQ(fs::status(updates).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Each failure of the loopback server is told as what happened, at the step it happened in: an
// oversized manifest is not an unreachable server, and a missing package is a download that the
// server refused, not a failed check.
TEST_F(UpdateOpsTest, FailuresSayWhatHappenedAtTheirStep) {
  auto& up = d->get<app::UpdateOps>();
  const bool was_en = i18n::EN.load();
  i18n::EN = true;
  const auto run = [&](auto step) {
    step();
    EXPECT_TRUE(up.state().busy);
    EXPECT_TRUE(app_test::wait_until([&] { return !up.state().busy; }));
    return up.state().status ? up.state().status->to_text() : std::string();
  };
  const auto check = [&] { return run([&] { up.check_update(); }); };
  const auto download = [&](const std::string& url) {
    edit(up).offered = app::OfferedRelease{"0.9.0", url, std::string(64, 'a')};
    return run([&] { up.download_update(); });
  };
  const std::string here = "http://127.0.0.1:" + std::to_string(port);

  manifest(std::string(1024 * 1024 + 10, ' '));
  EXPECT_EQ(check(),
            "Update check failed: the update information from the server is larger "
            "than 1 MiB");
  fs::remove(site / "version.json");
  EXPECT_EQ(check(), "Update check failed: the update server answered with an error (HTTP 404)");
  EXPECT_EQ(download(here + "/missing.AppImage"),
            "Download failed: the update server answered with an error (HTTP 404)");
  EXPECT_FALSE(up.state().downloaded);
  EXPECT_EQ(app::update::update_row(up.state()).button->id, "update-download")
      << "the download can be tried again";
  // A port nothing listens on: the server cannot be reached at all.
  const int closed = test_port::free_port();
  up.source = dessaro_update::manifest::Source::from_walk(
      updater::product(), "http://127.0.0.1:" + std::to_string(closed) + "/version.json");
  EXPECT_EQ(download("http://127.0.0.1:" + std::to_string(closed) + "/p.AppImage"),
            "Download failed: can't reach the update server");
  EXPECT_EQ(check(), "Update check failed: can't reach the update server");
  i18n::EN = was_en;
}

// An install that finds this copy is not an AppImage it can replace says so and offers nothing
// more: not "Restart to install" again, not the download, not a check that would lead back to
// them. The tests do not run as an AppImage, so the install is refused for real.
TEST_F(UpdateOpsTest, AnInstallRefusedForANonAppImageOffersNothingMore) {
  auto& up = d->get<app::UpdateOps>();
  const fs::path package = app_test::home() / "pkg" / "orvalis-desktop-0.9.0.AppImage";
  fs::create_directories(package.parent_path());
  std::ofstream(package, std::ios::binary) << "package";
  edit(up).offered = app::OfferedRelease{"0.9.0", "http://127.0.0.1:1/p.AppImage", "a"};
  edit(up).downloaded = app::DownloadedPackage{package.native(), std::string(64, 'a')};
  ASSERT_EQ(app::update::update_row(up.state()).button->id, "update-install");
  up.install_update();
  ASSERT_TRUE(app_test::wait_until([&] { return !up.state().busy; }));
  EXPECT_EQ(up.state().status, i18n::Message::tr("update.err.not_appimage"));
  EXPECT_FALSE(up.state().downloaded);
  EXPECT_FALSE(up.state().offered);
  const auto row = app::update::update_row(up.state());
  EXPECT_FALSE(row.button) << row.button->id;
  EXPECT_EQ(row.status, i18n::Message::tr("update.err.not_appimage"));
  EXPECT_TRUE(fs::exists(package)) << "the verified package stays where it was";
  const int asked = requests.load();
  up.check_update();
  up.auto_update_check();
  EXPECT_FALSE(up.state().busy);
  EXPECT_EQ(requests.load(), asked);
}

TEST_F(UpdateOpsTest, AutomaticLoopRetriesSoonWhilePending) {
  auto& up = d->get<app::UpdateOps>();
  up.check_interval = std::chrono::milliseconds(60000);
  up.pending_retry = std::chrono::milliseconds(50);
  manifest(R"({"version": "0.9.0"})");
  up.auto_update_check();
  // The fifth answer applied, the loop has chosen its next pause.
  ASSERT_TRUE(
      app_test::wait_until([&] { return up.state().not_yet_streak >= 5 && !up.state().busy; }));
  EXPECT_EQ(up.state().not_yet_streak, 5u);
  EXPECT_EQ(up.auto_pause(), up.check_interval) << "after four quick retries the long wait applies";
  EXPECT_FALSE(up.state().busy);
}

}  // namespace

}  // namespace settings_ops_test
