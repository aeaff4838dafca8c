// The pages the engine's own state feeds (the engine page, the capability grid, every settings
// tab, the account and integrations pages) walked through the engine's replies with each key
// left out in turn and each number at its ends: nothing stays "Loading…" once a reply came, the
// controls these pages always show stay shown and usable, and everything fits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "app/settings/ops.h"
#include "nav/page.h"
#include "reply_sweep.h"

namespace engine_page_sweep_test {

using namespace vestral_desktop;
namespace fs = std::filesystem;

fs::path home() { return fs::path(std::getenv("HOME")); }

void settings_tab(app::Desktop& d, nav::SettingsTab tab) {
  d.navigate(nav::Page::Settings);
  d.get<app::SettingsOps>().set_settings_tab(tab);
}

struct EngineReplies : views_test::ReplySweep {
  void SetUp() override {
    ReplySweep::SetUp();
    views = {
        {"engine page",
         [](app::Desktop& desk) { desk.navigate(nav::Page::Engine); },
         {"engine-start"}},
        {"capability grid",
         [](app::Desktop& desk) { desk.navigate(nav::Page::Capabilities); },
         {"cap-card-general", "cap-card-translate"}},
        {"general tab",
         [](app::Desktop& desk) { settings_tab(desk, nav::SettingsTab::General); },
         {"settings-tab-general", "settings-tab-engine", "settings-tab-storage",
          "settings-tab-about", "sw-autostart"}},
        {"engine tab",
         [](app::Desktop& desk) { settings_tab(desk, nav::SettingsTab::Engine); },
         {"sw-idle", "off", "relaxed", "balanced", "strict"}},
        {"storage tab",
         [](app::Desktop& desk) { settings_tab(desk, nav::SettingsTab::Storage); },
         {"auto", "modelscope,huggingface", "huggingface,modelscope", "sw-copy-input"}},
        {"about tab",
         [](app::Desktop& desk) { settings_tab(desk, nav::SettingsTab::About); },
         {"about-version", "open-logs-dir", "export-logs"}},
        {"account page", [](app::Desktop& desk) { desk.navigate(nav::Page::Account); }, {}},
        {"integrations page",
         [](app::Desktop& desk) { desk.navigate(nav::Page::Integrations); },
         {"ak-reveal", "connect-apis-toggle"}},
    };
  }
};

// Only the views named keep their place in the sweep (the others do not read this reply).
void keep_views(std::vector<views_test::SweptView>& views, const std::set<std::string>& names) {
  std::erase_if(views, [&](const views_test::SweptView& v) { return !names.contains(v.name); });
}

// A fresh profile: its config.toml names nothing, so the settings reply holds only what the
// engine always prints. The engine takes its defaults for the rest.
TEST_F(EngineReplies, settings_reply_with_each_key_left_out_and_at_its_ends) {
  sweep_replies("config show --json", home() / "sweep-config-show.log");
}

// The settings reply of a profile that names every value the pages show.
TEST_F(EngineReplies, settings_reply_of_a_filled_profile_with_each_key_left_out) {
  std::ofstream(home() / ".orvalis/profiles/default/config.toml", std::ios::trunc)
      << "memory_guard = \"strict\"\nartifacts_copy_input = true\ndownload_source = "
         "\"modelscope\"\ndefault_device = \"cuda:0\"\nidle_unload_minutes = 15\nresidency = "
         "\"keep-one\"\napi_key = \"ok-0123456789abcdef0123456789abcdef\"\n";
  sweep_replies("config show --json", home() / "sweep-config-filled.log");
}

TEST_F(EngineReplies, status_abilities_backends_and_sign_in_replies_with_each_key_left_out) {
  keep_views(views, {"engine page", "capability grid", "engine tab", "account page"});
  for (const char* command :
       {"serve status --json", "--json abilities", "--json backends list", "auth status"}) {
    SCOPED_TRACE(command);
    sweep_replies(command, home() / "sweep-engine-reads.log");
  }
}

// The catalog feeds the figures and the grid: its keys are many, so only those two are looked at.
TEST_F(EngineReplies, catalog_reply_with_each_key_left_out) {
  keep_views(views, {"engine page", "capability grid"});
  sweep_replies("list --json", home() / "sweep-catalog.log");
}

// A read that fails is an answer too: the figures and the grid end their wait on it.
TEST_F(EngineReplies, each_read_of_the_figures_failing_in_turn) {
  keep_views(views, {"engine page", "capability grid"});
  for (const char* command : {"--json abilities", "list --json"}) {
    ::serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", command);
    ::serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", "Error: unknown command");
    reread();
    check_views(std::string(command) + " failing");
  }
  ::serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", std::nullopt);
}

}  // namespace engine_page_sweep_test
