// The settings record (preferences, the engine's configuration, the computer) and the settings
// page's own state. Changed only by SettingsOps.
#pragma once

#include <optional>
#include <string>

#include "app/records.h"
#include "nav/page.h"
#include "serve/config_calls.h"

namespace vestral_desktop::app {

struct SettingsState {
  data::settings::Settings record;
  nav::SettingsTab tab = nav::SettingsTab::General;
  bool device_menu_open = false;
  bool dl_source_saving = false;
  std::optional<std::string> dl_source_err;
  bool copy_input = false;
  std::optional<bool> idle_unload;  // none until the engine said
  std::optional<std::string> export_dir;
  serve::ApiKeyRead api_key;
  bool api_key_working = false;                // a key change runs
  std::optional<std::string> api_key_message;  // a text key: the notice of the last change
};

}  // namespace vestral_desktop::app
