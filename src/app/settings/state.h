// The settings record (preferences, the engine's configuration, the computer) and the settings
// page's own state: busy flags, outcomes and counters of the configuration writes. Changed only by
// SettingsOps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/records.h"
#include "nav/page.h"
#include "texts/message.h"

namespace vestral_desktop::app {

// The local server's API key as the integrations page shows it.
struct ApiKeyState {
  std::optional<std::string> key;  // absent: no usable key, or nothing read yet
  // A text key, set only when the restart after a key change failed.
  std::optional<std::string> message;
  bool busy = false;
};

struct SettingsState {
  data::settings::Settings record;
  bool artifacts_copy_input = false;
  nav::SettingsTab tab = nav::SettingsTab::General;
  bool device_menu_open = false;  // the default-device picker of the engine tab

  std::optional<i18n::Message> port_note;  // worded when shown, in the language of that moment
  // Why the preferences are the defaults, or why changes are not kept (desktop.toml unreadable,
  // unlocatable, or a save that failed); none while the file is read and written.
  std::optional<i18n::Message> prefs_note;
  bool port_saving = false;
  bool autostart_busy = false;
  bool copy_input_busy = false;
  bool copy_input_known = false;  // as memory_guard_known, for the copy-inputs switch
  bool memory_guard_saving = false;
  std::optional<bool> memory_guard_status;  // saved (true) or failed (false), for 1.8 s
  // The engine's configuration has told the level (a read or a saved write); until then no level
  // is shown as the user's.
  bool memory_guard_known = false;
  uint64_t memory_guard_gen = 0;
  bool device_saving = false;
  bool device_known = false;
  bool download_source_saving = false;
  bool download_source_known = false;  // confirmed by a write, or a read no write overtook
  uint64_t download_source_gen = 0;
  std::optional<std::string> download_source_error;

  ApiKeyState api_key_state;
};

}  // namespace vestral_desktop::app
