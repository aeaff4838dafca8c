// The pages the engine's own state feeds (the engine page, the capability grid, every settings
// tab, the account and integrations pages) walked through the engine's replies with each key
// left out in turn and each number at its ends: nothing stays "Loading…" once a reply came, the
// controls these pages always show stay shown and usable, and everything fits.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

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
        {"engine page", [](app::Desktop& desk) { desk.navigate(nav::Page::Engine); }, {"engine-start"}},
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

TEST_F(EngineReplies, Explore) {
  sweep::ReplyLog log(home() / "engine-sweep.log");
  reread();
  check_views("as answered");
  std::ifstream in(home() / "engine-sweep.log");
  std::map<std::string, int> n;
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line);
    n[j["args"].get<std::string>()]++;
  }
  for (auto& [k, v] : n) std::cout << v << " " << k << " paths " << log.paths(k).size() << "\n";
}

}  // namespace engine_page_sweep_test
