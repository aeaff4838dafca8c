// The in-memory record of the client's preferences, the engine's configuration and the computer
// as the settings pages show them. `Desktop` holds one made by `Settings::mock`; start-up and the
// first engine refreshes replace the placeholders.
#pragma once

#include <map>
#include <set>
#include <string>

namespace data::settings {

struct Settings {
  std::string theme;
  std::string lang;
  std::string download_source;
  std::string memory_guard;
  std::string default_device;
  std::string models_dir;
  std::string models_dir_source;
  std::string version;
  std::string host_name;
  std::string host_spec;
  std::string hotwords;
  std::map<std::string, std::string> model_overrides;
  std::map<std::string, bool> word_timestamps;
  std::map<std::string, bool> diarization;
  std::set<std::string> diarization_accel_dismissed;
  std::map<std::string, bool> punctuation;
  std::map<std::string, bool> biasing;
  bool autostart = true;
  bool idle_sleep = true;
  bool hide_dock_icon = false;

  // The placeholders shown until the real values arrive.
  static Settings mock();

  bool operator==(const Settings&) const = default;
};

}  // namespace data::settings
