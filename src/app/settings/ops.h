// The settings feature: the settings record and its page. Reads the engine's configuration
// values (each reader its own `config show --json`, applied only when the user did not change the
// value meanwhile), writes them with `config set` behind busy flags, saves the preferences, and
// changes the language and the theme, the one path by which every text and colour on screen is
// redrawn.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/core/feature.h"
#include "app/core/feature_rows.h"
#include "app/settings/state.h"
#include "prefs/config.h"

namespace vestral_desktop::theme {
class Appearance;
}

namespace vestral_desktop::app {

class SettingsOps : public FeatureOps<SettingsState> {
 public:
  // What the feature adds to the shell's tables (rows.cpp).
  static FeatureRows rows();
  explicit SettingsOps(Desktop& d);
  ~SettingsOps() override;

  // Switching to the tab shown already does nothing; a real switch closes the device picker and
  // scrolls the page to its top.
  void set_settings_tab(nav::SettingsTab tab);
  void set_tab(nav::SettingsTab tab) { set_settings_tab(tab); }
  void dismiss_device_menu();
  void toggle_device_menu();
  // Every navigation closes the device picker, also one that stays on the page.
  void page_changed(nav::Page) override { dismiss_device_menu(); }

  // A word of the language or theme choices ("zh" or "en"; "light", "dark" or "system"); any other
  // word changes nothing. Saved, then everything is redrawn.
  void set_language(const std::string& word);
  void set_theme(const std::string& word);
  // The desktop switched between light and dark: followed only with the "system" theme.
  void on_appearance_changed(bool light);

  // Writes the preference values of the record to desktop.toml.
  config::UpdateOutcome save_prefs();
  // Changes the preferences record (the speech switches, hotwords, dismissed offers) and saves
  // it off the UI thread; a change that changes nothing writes nothing.
  void change_prefs(const std::function<void(data::settings::Prefs&)>& change);
  // Replaces the per-capability model overrides and saves them off the UI thread.
  void set_model_overrides(std::map<std::string, std::string> overrides);

  // Setters: each runs one `config set` in the background; see the state for their flags.
  void save_port();
  // "generate" or "none": changes the engine's key, restarts the server and reads the key back.
  void set_api_key(const std::string& mode);
  void set_memory_guard(const std::string& level);
  void set_default_device(const std::string& device);
  void set_download_source(const std::string& value);
  void toggle_idle_sleep();
  void toggle_copy_input();
  void toggle_autostart();

  // Readers, run once at start-up.
  void refresh_idle_toggle();
  void refresh_copy_input_toggle();
  void refresh_memory_guard();
  void refresh_default_device();
  void refresh_download_source();
  void refresh_api_key();
  void dismiss_api_key_message();

  // How long the memory-guard outcome stays (tests shorten it).
  std::chrono::milliseconds guard_status_for{1800};

 private:
  // Sets the language flag and the light or dark mode from the record; the palette is applied
  // again and every view refreshed only when the mode or the language changed.
  void apply_look(bool language_changed);
  // desktop.toml is located through the engine tool: never on the UI thread.
  void save_prefs_later();
  // The preferences note after a save.
  void note_save(config::UpdateOutcome outcome);

  // Saves may run on the thread pool while the state goes away: shared, one at a time.
  struct PrefsSync {
    explicit PrefsSync(const config::Loaded& startup) : sync(startup) {}
    config::UpdateOutcome save(const data::settings::Prefs& now) {
      std::lock_guard lock(mutex);
      return sync.save(now);
    }
    std::mutex mutex;
    config::SettingsSync sync;
  };
  std::shared_ptr<PrefsSync> prefs_sync_;
  theme::Appearance* appearance_ = nullptr;
};

}  // namespace vestral_desktop::app
