// The settings feature: the settings record and its page. Reads the engine's configuration
// values (each its own `config show --json`), saves the preferences, and changes the language and
// the theme, the one path by which every text and colour on screen is redrawn.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/feature.h"
#include "app/settings/state.h"
#include "prefs/config.h"

namespace vestral_desktop::theme {
class Appearance;
}

namespace vestral_desktop::app {

class SettingsOps : public FeatureOps<SettingsState> {
 public:
  explicit SettingsOps(Desktop& d);
  ~SettingsOps() override;

  void set_tab(nav::SettingsTab tab);
  void dismiss_device_menu();

  // "zh" or "en"; "light", "dark" or "system". Saved, then everything is redrawn.
  void set_language(const std::string& lang);
  void set_theme(const std::string& theme);
  // The desktop switched between light and dark: followed only with the "system" theme.
  void on_appearance_changed(bool light);

  // Writes the preference values of the record to desktop.toml.
  config::UpdateOutcome save_prefs();
  // Replaces the per-capability model overrides and saves them off the UI thread.
  void set_model_overrides(std::map<std::string, std::string> overrides);

  void refresh_idle_toggle();
  void refresh_copy_input_toggle();
  void refresh_memory_guard();
  void refresh_default_device();
  void refresh_download_source();
  void refresh_locations();
  void refresh_api_key();

 private:
  void apply_look();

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
