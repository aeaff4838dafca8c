// The shell and the settings, account and integrations pages clicked through the window, as a
// pointer clicks: each control the page shows is what the window has topmost at its visible
// centre (no layer or neighbour lying over it, none clipped out of reach); a press and release
// there does what the control is for (the page or tab changes, the switch flips and its engine
// call is made, the picker opens, the link opens); and no click leaves a focus ring anywhere.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/account/ops.h"
#include "app/core/open_url.h"
#include "app/experimental/ops.h"
#include "app/locations/ops.h"
#include "app/logs/ops.h"
#include "app/models_dir/ops.h"
#include "app/residents/ops.h"
#include "app/settings/ops.h"
#include "double_log.h"
#include "looks_probe.h"
#include "nav/page.h"
#include "reach_probe.h"
#include "serve/runners.h"
#include "state_access.h"
#include "ui/access.h"
#include "ui/fit_text.h"
#include "ui/sidebar.h"
#include "views/frame.h"
#include "window_driver.h"

namespace click_sweep_test {

namespace {

using namespace vestral_desktop;
namespace fs = std::filesystem;

fs::path home() { return std::getenv("HOME"); }

struct ClickSweep : views_test::WindowTest {
  ClickSweep() : WindowTest("click-sweep") {}
  std::vector<std::string> opened;
  std::string kept;  // config.toml as the test found it
  static fs::path config() { return home() / ".orvalis/profiles/default/config.toml"; }

  void SetUp() override {
    fs::create_directories(home() / ".orvalis/profiles/default");
    // The engine tab shows its device picker once the configuration names a device; the rest of
    // the file (the test server's own port) stays, and the file is put back as it was.
    {
      std::ifstream in(config());
      kept.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::ofstream(config(), std::ios::trunc) << kept << "\ndefault_device = \"auto\"\n";
    std::ofstream(home() / "double.log", std::ios::trunc);
    app::set_browser_for_tests([this](const std::string& url) { opened.push_back(url); });
    show_window(800, 500);
    QApplication::setActiveWindow(&w);
    flush();
  }
  void TearDown() override {
    app::set_browser_for_tests({});
    d.get<app::SettingsOps>().set_language("zh");
    std::ofstream(config(), std::ios::trunc) << kept;
    flush();
  }
  bool wait(const std::function<bool()>& done, int ms = 8000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end) flush();
    return done();
  }
  // The control whose ring shows now, if any.
  QWidget* ring_shown() {
    if (QWidget* x = looks_probe::ringed(&w)) return x;
    QWidget* f = QApplication::focusWidget();
    if (f && f->property(ui::access::OWN_RING).toBool() && looks_probe::ring_place(f)) return f;
    return nullptr;
  }
  // Clicks `id` through the window once it is scrolled into sight, and sees no ring after.
  void click_seen(const char* id) {
    QWidget* x = find(id);
    ASSERT_NE(x, nullptr) << id;
    w.content()->ensureWidgetVisible(x);
    flush();
    drive.click_seen(id);
    if (QWidget* ring = ring_shown())
      ADD_FAILURE() << reach_probe::id_of(ring) << " shows its ring after a click on " << id;
  }
  // Every control the window shows, those of the sidebar included, lies topmost at the centre
  // of the part of it in sight once it is scrolled into view: a click there reaches it.
  void expect_every_control_topmost(const std::string& where) {
    SCOPED_TRACE(where);
    const auto controls = reach_probe::pointer_controls(&w);
    EXPECT_GE(controls.size(), 8u) << "the page's controls are shown";
    for (QWidget* x : controls) {
      if (!x->isVisible()) continue;
      for (QWidget* p = x->parentWidget(); p; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(x, 0, 0);
      views_test::settle_layouts();
      const QRect seen = x->visibleRegion().boundingRect();
      if (seen.isEmpty()) {
        ADD_FAILURE() << reach_probe::id_of(x) << " cannot be scrolled into sight";
        continue;
      }
      const QPoint at = x->mapTo(&w, seen.center());
      QWidget* top = w.childAt(at);
      EXPECT_TRUE(top && (top == x || x->isAncestorOf(top)))
          << reach_probe::id_of(x) << " at " << at.x() << "," << at.y() << " lies under "
          << (top ? reach_probe::id_of(top) : std::string("nothing"));
    }
  }
  void tab(const char* id) {
    d.navigate(nav::Page::Settings);
    flush();
    click_seen(id);
  }
  // Brings every optional block of the settings, account and integrations pages into view: the
  // locations, the residency and experimental blocks, an API key.
  void read_everything() {
    d.get<app::LocationsOps>().refresh_locations();
    d.get<app::SettingsOps>().refresh_default_device();
    // Read at start-up, as the shell reads them.
    d.get<app::SettingsOps>().refresh_copy_input_toggle();
    d.get<app::SettingsOps>().refresh_idle_toggle();
    d.get<app::ResidentsOps>().refresh_residency();
    d.get<app::ExperimentalOps>().refresh_experimental();
    app_test::edit(d.get<app::SettingsOps>()).api_key_state.key = "sk-0123456789abcdef";
    ASSERT_TRUE(wait([&] {
      return d.get<app::LocationsOps>().state().info.has_value() &&
             d.get<app::SettingsOps>().state().copy_input_known &&
             d.get<app::ResidentsOps>().state().residency.has_value();
    }));
  }
};

// Each control of the shell and of the settings, account and integrations pages is topmost at
// its centre, at the smallest window and a large one, in both languages.
TEST_F(ClickSweep, EveryControlOfTheShellAndTheSettingsPagesTakesTheClickAtItsCentre) {
  read_everything();
  for (const QSize size : {QSize(800, 500), QSize(2560, 1440)}) {
    w.resize(size);
    flush();
    for (const char* lang : {"zh", "en"}) {
      d.get<app::SettingsOps>().set_language(lang);
      flush();
      const std::string at =
          std::to_string(size.width()) + "x" + std::to_string(size.height()) + " " + lang;
      for (const char* t : {"settings-tab-general", "settings-tab-engine", "settings-tab-storage",
                            "settings-tab-about"}) {
        tab(t);
        expect_every_control_topmost(std::string(t) + " at " + at);
      }
      d.navigate(nav::Page::Account);
      flush();
      expect_every_control_topmost("account at " + at);
      d.navigate(nav::Page::Integrations);
      flush();
      if (!shown("api-chat")) click_seen("connect-apis-toggle");
      expect_every_control_topmost("integrations at " + at);
    }
  }
  w.resize(800, 500);
  flush();
}

// A press and release at each control's centre, through the window, does what the control is
// for, and leaves no ring.
TEST_F(ClickSweep, AClickThroughTheWindowDoesWhatEachControlIsFor) {
  read_everything();
  auto& s = d.get<app::SettingsOps>();
  // The sidebar: each entry opens its page, the account disc the account page.
  const std::pair<const char*, nav::Page> entries[] = {
      {"nav.capabilities", nav::Page::Capabilities},
      {"nav.models", nav::Page::Models},
      {"nav.finetune", nav::Page::Finetune},
      {"nav.integrations", nav::Page::Integrations},
      {"nav.settings", nav::Page::Settings},
      {"nav-account", nav::Page::Account},
      {"nav.engine", nav::Page::Engine},
  };
  for (const char* lang : {"zh", "en"}) {
    s.set_language(lang);
    flush();
    for (const auto& [id, page] : entries) {
      SCOPED_TRACE(std::string(id) + " " + lang);
      click_seen(id);
      EXPECT_EQ(d.page(), page);
    }
  }
  s.set_language("zh");
  flush();
  // The settings tabs, each opening its own.
  const std::pair<const char*, nav::SettingsTab> tabs[] = {
      {"settings-tab-engine", nav::SettingsTab::Engine},
      {"settings-tab-storage", nav::SettingsTab::Storage},
      {"settings-tab-about", nav::SettingsTab::About},
      {"settings-tab-general", nav::SettingsTab::General},
  };
  d.navigate(nav::Page::Settings);
  flush();
  for (const auto& [id, which] : tabs) {
    SCOPED_TRACE(id);
    click_seen(id);
    EXPECT_EQ(s.state().tab, which);
  }

  // General: the theme and language segments, the start-at-login switch, the export gear.
  click_seen("th-dark");
  EXPECT_EQ(s.state().record.theme, data::settings::Theme::Dark);
  click_seen("th-light");
  EXPECT_EQ(s.state().record.theme, data::settings::Theme::Light);
  click_seen("lang-en");
  EXPECT_EQ(s.state().record.lang, data::settings::Lang::En);
  click_seen("lang-zh");
  EXPECT_EQ(s.state().record.lang, data::settings::Lang::Zh);
  const bool autostart = s.state().record.autostart;
  click_seen("sw-autostart");
  EXPECT_TRUE(wait([&] { return !s.state().autostart_busy; }));
  EXPECT_EQ(s.state().record.autostart, autostart) << "this platform starts nothing at login";
  click_seen("loc-export-gear");
  EXPECT_TRUE(shown("loc-export-pick")) << "the gear opens the location's choices";
  click_seen("loc-export-gear");
  EXPECT_FALSE(shown("loc-export-pick"));

  // Engine: the memory guard, the idle switch and its engine call, the residency, the device
  // picker, the experimental switch's question.
  tab("settings-tab-engine");
  click_seen("strict");
  ASSERT_TRUE(wait([&] { return s.state().record.memory_guard == "strict"; }));
  EXPECT_TRUE(views_test::double_called("config set memory-guard strict"));
  const bool idle = s.state().record.idle_sleep;
  click_seen("sw-idle");
  ASSERT_TRUE(wait([&] { return s.state().record.idle_sleep != idle; })) << "the switch flips";
  EXPECT_TRUE(views_test::double_called(std::string("config set idle-unload-minutes ") +
                                        (idle ? "0" : "20")));
  click_seen("residency-keep-one");
  auto& residents = d.get<app::ResidentsOps>();
  ASSERT_TRUE(wait([&] {
    return residents.state().residency && residents.state().residency->first == "keep-one";
  }));
  EXPECT_TRUE(views_test::double_called("config set residency keep-one"));
  ASSERT_TRUE(wait([&] { return shown("settings-device"); }));
  click_seen("settings-device");
  EXPECT_TRUE(s.state().device_menu_open) << "the picker opens";
  EXPECT_TRUE(shown("settings-device-list"));
  click_seen("settings-device");
  EXPECT_FALSE(s.state().device_menu_open) << "a second click closes it";
  ASSERT_TRUE(wait([&] { return shown("sw-experimental"); }));
  click_seen("sw-experimental");
  EXPECT_TRUE(shown("exp-confirm")) << "switching on asks first";
  click_seen("exp-cancel");
  EXPECT_FALSE(d.get<app::ExperimentalOps>().state().enabled);

  // Storage: the models folder's gear opens its choices.
  tab("settings-tab-storage");
  click_seen("md-gear");
  EXPECT_TRUE(shown("md-choose"));
  const bool copy = s.state().artifacts_copy_input;
  click_seen("sw-copy-input");
  ASSERT_TRUE(wait([&] { return s.state().artifacts_copy_input != copy; })) << "the switch flips";
  EXPECT_TRUE(views_test::double_called(std::string("config set artifacts-copy-input ") +
                                        (copy ? "false" : "true")));

  // About: the version copies itself, a link opens its address, the logs folder opens.
  tab("settings-tab-about");
  click_seen("about-version");
  EXPECT_TRUE(wait([&] { return shown("about-version-flash"); }));
  click_seen("about-site");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(app::is_web_address(opened[0])) << opened[0];
  click_seen("open-logs-dir");
  EXPECT_TRUE(wait([&] { return views_test::double_called("log open"); }));

  // Account: the sign-in starts, and is cancelled.
  d.navigate(nav::Page::Account);
  flush();
  ASSERT_TRUE(wait([&] { return shown("btn-login-start"); }));
  click_seen("btn-login-start");
  EXPECT_TRUE(d.get<app::AccountOps>().state().logging_in) << "the sign-in starts";
  if (wait([&] { return shown("btn-login-cancel"); })) {
    click_seen("btn-login-cancel");
    EXPECT_FALSE(d.get<app::AccountOps>().state().logging_in);
  }
  d.get<app::AccountOps>().cancel_login();
  flush();

  // Integrations: the list of addresses opens, the key shows whole, an address copies.
  d.navigate(nav::Page::Integrations);
  flush();
  if (shown("api-chat")) click_seen("connect-apis-toggle");
  click_seen("connect-apis-toggle");
  EXPECT_TRUE(shown("api-chat"));
  click_seen("ak-reveal");
  auto* key = dynamic_cast<fit_text::FitText*>(find("apikey-text"));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->text().toStdString(), "sk-0123456789abcdef");
  click_seen("ep-openai");
  ASSERT_TRUE(d.get<app::LogsOps>().state().copied);
  EXPECT_EQ(d.get<app::LogsOps>().state().copied->id, "ep-openai");
}

}  // namespace

}  // namespace click_sweep_test
