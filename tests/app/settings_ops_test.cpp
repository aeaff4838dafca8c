// The settings operations against the engine double: the argv each setter sends, busy flags,
// failure lines, stale reads, the theme's look and the device menu.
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
#include "settings_fixture.h"
#include "texts/i18n.h"
#include "ui/appearance.h"
#include "ui/theme.h"

namespace settings_ops_test {

namespace {

using namespace vestral_desktop;
using app::Desktop;
using app_test::edit;
namespace fs = std::filesystem;
using namespace settings_fixture;

// A theme pick that resolves to the mode already shown stores the pick and redraws, but neither
// applies the palette again nor refreshes every view's look; a real change of mode, or of
// language, does both.
TEST_F(SettingsOpsTest, ThemePickRefreshesTheLookOnlyWhenTheModeChanges) {
  // Shown light under the system theme, as over a light desktop.
  edit(settings()).record.theme = data::settings::Theme::System;
  // This flag belongs to the process, not to the Desktop, so it is set by hand to make "light"
  // resolve to the mode already shown.
  theme::LIGHT = true;
  // The counter's value after start-up is not fixed, so the checks below compare against this one.
  const uint64_t at_rest = d->look_revision();
  settings().set_theme("light");
  EXPECT_EQ(settings().state().record.theme, data::settings::Theme::Light);
  EXPECT_EQ(d->look_revision(), at_rest) << "the same mode refreshed the whole look";
  settings().set_theme("dark");
  EXPECT_FALSE(theme::light());
  EXPECT_EQ(d->look_revision(), at_rest + 1);
  // Picks the language not in use, so this is a real change whatever an earlier test left behind.
  settings().set_language(i18n::EN ? "zh" : "en");
  EXPECT_EQ(d->look_revision(), at_rest + 2);
  settings().set_theme("light");
  EXPECT_TRUE(theme::light());
  EXPECT_EQ(d->look_revision(), at_rest + 3);
  // The language outlives this Desktop, so the test ends on a fixed one whichever it began with.
  settings().set_language("zh");
}

TEST_F(SettingsOpsTest, PortIsCheckedThenWrittenWithoutRestartingAnything) {
  auto* in = d->input("input-engine-port");
  ASSERT_NE(in, nullptr);
  // Inner white space makes the field invalid, while the outer blanks and the plus sign of " +2000
  // " further down are accepted.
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
  // Counting the exact command shows two things: the second save sent nothing, and " +2000 "
  // reached the engine as plain 2000.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "config set serve-port 2000"), 1);
  EXPECT_FALSE(called("serve restart"));
}

TEST_F(SettingsOpsTest, ApiKeyGenerateRestartsRereadsAndNeverPrintsTheKey) {
  // Capturing starts before the call so that nothing printed along the way is missed when the key
  // is searched for at the end.
  StderrCapture err;
  settings().set_api_key("generate");
  // The flag must be up before the call returns, or the wait below would end at once. It stays up
  // through write, restart and reread, so its fall means the whole chain is over.
  EXPECT_TRUE(settings().state().api_key_state.busy);
  ASSERT_TRUE(app_test::wait_until([&] { return !settings().state().api_key_state.busy; }));
  const auto& k = settings().state().api_key_state;
  // Stops the test here when there is no key, because the lines below dereference it.
  ASSERT_TRUE(k.key.has_value());
  EXPECT_TRUE(k.key->starts_with("ok-"));
  EXPECT_FALSE(k.message);
  EXPECT_TRUE(called("config set api-key generate"));
  EXPECT_TRUE(called("serve restart"));
  EXPECT_EQ(err.text().find(*k.key), std::string::npos);
}

TEST_F(SettingsOpsTest, ApiKeyFailuresGoToTheirLines) {
  // The two rows fail at different steps. A failed write ends the chain before the restart and
  // leaves no message in the state; a failed restart comes after the key was written, so the state
  // carries a message as well.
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
    // The log adds up over the rounds, so it is emptied for called() to speak of this round alone.
    app_test::clear_double_log();
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", c.fail);
    serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", "Error: nope");
    StderrCapture err;
    settings().set_api_key("none");
    ASSERT_TRUE(app_test::wait_until([&] { return !settings().state().api_key_state.busy; }));
    // The double prints "Error: nope" but the expected line ends in "nope" alone, so the prefix
    // has to be stripped on the way.
    EXPECT_NE(err.text().find(c.line), std::string::npos) << err.text();
    EXPECT_EQ(called("serve restart"), c.restart_ran);
    EXPECT_EQ(settings().state().api_key_state.message.has_value(), c.message);
  }
}

TEST_F(SettingsOpsTest, MemoryGuardShowsItsOutcomeForItsOwnTime) {
  // Shortens the time the outcome stays visible, so the test can wait for it to vanish.
  settings().guard_status_for = std::chrono::milliseconds(300);
  settings().set_memory_guard("balanced");  // the shown level: nothing to write
  EXPECT_FALSE(settings().state().memory_guard_saving);
  settings().set_memory_guard("strict");
  ASSERT_TRUE(
      app_test::wait_until([&] { return settings().state().memory_guard_status.has_value(); }));
  EXPECT_EQ(settings().state().record.memory_guard, "strict");
  // The status is an optional flag: true for saved, false for failed, empty when nothing is shown.
  // Comparing the whole optional tells a failure from an outcome that is gone.
  EXPECT_EQ(settings().state().memory_guard_status, true);
  // The first outcome must be gone before the next write, or the later wait for a value would be
  // met by the old one.
  ASSERT_TRUE(
      app_test::wait_until([&] { return !settings().state().memory_guard_status.has_value(); }));
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "memory-guard");
  StderrCapture err;
  settings().set_memory_guard("off");
  ASSERT_TRUE(
      app_test::wait_until([&] { return settings().state().memory_guard_status.has_value(); }));
  EXPECT_EQ(settings().state().memory_guard_status, false);
  // A failed write leaves the last saved level in place, not the "off" that was asked for.
  EXPECT_EQ(settings().state().record.memory_guard, "strict");
  EXPECT_NE(err.text().find("[memguard] 设置内存护栏档位失败："), std::string::npos);
  EXPECT_TRUE(called("config set memory-guard strict"));
}

TEST_F(SettingsOpsTest, SwitchesWriteTheirValuesAndAutostartNeverChanges) {
  // The expected command depends on the starting value: switching off writes 0 minutes, switching
  // on writes 20.
  const bool idle = settings().state().record.idle_sleep;
  settings().toggle_idle_sleep();
  settings().toggle_copy_input();
  settings().toggle_copy_input();  // busy: ignored
  StderrCapture err;
  settings().toggle_autostart();
  // Idle sleep is awaited through its changed value, the other two switches through their busy
  // flags.
  ASSERT_TRUE(app_test::wait_until([&] {
    return settings().state().record.idle_sleep != idle && !settings().state().copy_input_busy &&
           !settings().state().autostart_busy;
  }));
  EXPECT_TRUE(called(std::string("config set idle-unload-minutes ") + (idle ? "0" : "20")));
  EXPECT_TRUE(called("config set artifacts-copy-input true"));
  // Had the second toggle been taken, the value would have gone back to false.
  EXPECT_TRUE(settings().state().artifacts_copy_input);
  EXPECT_FALSE(settings().state().record.autostart);
  EXPECT_NE(err.text().find("[autostart] 设置开机自启失败：当前平台暂不支持开机自启\n"),
            std::string::npos);
}

// The desktop gives no light/dark answer here (no session bus): "system" follows the platform's
// own palette, light offscreen, and not the dark palette the client put in its place at start.
TEST_F(SettingsOpsTest, SystemThemeWithoutADesktopAnswerFollowsThePlatformPalette) {
  // The palette is put into a QApplication, so a plain core application would not do here.
  auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(application, nullptr);
  for (const bool watch : {true, false}) {
    SCOPED_TRACE(watch ? "watching the desktop" : "not watching");
    // The old Desktop has to go first: assigning a new one directly would build it while the old
    // one still lives.
    d.reset();
    theme::LIGHT = false;
    // Puts the dark palette into the application, so that a rule reading the current palette
    // instead of the platform's own would wrongly answer dark.
    theme::inject(*application);
    config::Loaded start = fresh();
    // Starting from Dark makes the later pick of "system" a real change of mode.
    start.prefs.theme = data::settings::Theme::Dark;
    d = std::make_unique<Desktop>(start, watch);
    app_test::settle();
    settings().set_theme("system");
    EXPECT_EQ(settings().state().record.theme, data::settings::Theme::System);
    EXPECT_TRUE(theme::light());
    EXPECT_TRUE(theme::palette_is_light(QGuiApplication::palette())) << "the light palette is in";
  }
  // The flag and the palette outlast the Desktop, so both are set back to light for the tests that
  // follow, after the Desktop is gone.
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
  // The record takes the new device after the write, so the picker shows what the engine was told.
  EXPECT_EQ(settings().state().record.default_device, "cuda:0");

  // Not yet confirmed: choosing the shown value writes it; afterwards it does not.
  settings().set_download_source("auto");
  ASSERT_TRUE(app_test::wait_until([&] { return settings().state().download_source_known; }));
  // From here the source counts as confirmed, and choosing the shown value again must not even
  // raise the saving flag.
  app_test::clear_double_log();
  settings().set_download_source("auto");
  EXPECT_FALSE(settings().state().download_source_saving);
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "download-source");
  serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", "Error: offline");
  settings().set_download_source("huggingface,modelscope");
  ASSERT_TRUE(app_test::wait_until([&] { return !settings().state().download_source_saving; }));
  EXPECT_EQ(settings().state().download_source_error, "offline") << "the cleaned engine text";
  // The refused source is not kept; the record still holds the last value that was written.
  EXPECT_EQ(settings().state().record.download_source, "auto");
}

TEST_F(SettingsOpsTest, ReadersTakeTypedValuesUnlessTheUserChangedThemMeanwhile) {
  // 4294967296 is 2^32, which becomes 0 when cut to 32 bits and would then read as "off". The
  // download source has capitals and a space to show that it is normalised to
  // "huggingface,modelscope".
  write_config(
      "idle_unload_minutes = 4294967296\nartifacts_copy_input = true\nmemory_guard = \"custom\"\n"
      "default_device = \"cuda:1\"\ndownload_source = \"HuggingFace, ModelScope\"\n");
  // Set to the opposite first, so that a true afterwards can only come from the read.
  edit(settings()).record.idle_sleep = false;
  settings().refresh_idle_toggle();
  settings().refresh_copy_input_toggle();
  settings().refresh_memory_guard();
  settings().refresh_default_device();
  settings().refresh_download_source();
  app_test::settle();
  // This refers to the live state rather than a copy, so the checks after the later reads see the
  // new values through it.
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
  // The order matters: the reads start first, the edits below come while they are under way, and
  // only then does settle() let the results arrive.
  settings().refresh_memory_guard();
  settings().refresh_download_source();
  settings().refresh_idle_toggle();
  edit(settings()).record.memory_guard = "relaxed";
  // The guard is protected by comparing its value, the download source by this counter: raising it
  // marks any read begun earlier as stale, even though the shown value is the same.
  ++edit(settings()).download_source_gen;
  app_test::settle();
  EXPECT_EQ(s.record.memory_guard, "relaxed");
  EXPECT_EQ(s.record.download_source, "huggingface,modelscope");
  EXPECT_TRUE(s.record.idle_sleep) << "a string is no count";

  // A failed read keeps the device shown before but marks it as not known.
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
  // General is the tab already shown, so the picker stays open and the page does not scroll to the
  // top.
  settings().set_settings_tab(nav::SettingsTab::General);
  EXPECT_TRUE(settings().state().device_menu_open);
  EXPECT_EQ(tops, 0);
  settings().set_settings_tab(nav::SettingsTab::Engine);
  EXPECT_FALSE(settings().state().device_menu_open);
  EXPECT_EQ(tops, 1);
}

}  // namespace

}  // namespace settings_ops_test
