#include "app/settings/ops.h"

#include <QApplication>
#include <mutex>

#include "app/desktop.h"
#include "common/os.h"
#include "serve/config_calls.h"
#include "texts/i18n.h"
#include "ui/appearance.h"
#include "ui/theme.h"

namespace vestral_desktop::app {

SettingsOps::SettingsOps(Desktop& d)
    : FeatureOps(d), prefs_sync_(std::make_shared<PrefsSync>(d.startup())) {
  static_cast<data::settings::Prefs&>(s_.record) = d.startup().prefs;
  s_.record.autostart = false;
  s_.record.version = ORVALIS_VERSION;
  // The hardware description reads slow system sources: it arrives from the thread pool.
  run_in_background(
      &d_, [] { return os::hardware(); },
      [](Desktop& desk, std::optional<os::Hardware> hw) {
        if (!hw) return;
        SettingsState& s = desk.get<SettingsOps>().edit();
        s.record.host_name = hw->host_name;
        s.record.host_spec = hw->summary;
      });
  if (d.watches_appearance()) {
    appearance_ = new theme::Appearance(&d_);
    QObject::connect(appearance_, &theme::Appearance::changed, &d_,
                     [this](bool light) { on_appearance_changed(light); });
  }
}

SettingsOps::~SettingsOps() { delete appearance_; }

void SettingsOps::set_tab(nav::SettingsTab tab) {
  SettingsState& s = edit();
  s.tab = tab;
  s.device_menu_open = false;
}

void SettingsOps::dismiss_device_menu() { edit().device_menu_open = false; }

void SettingsOps::set_language(const std::string& lang) {
  if (lang != "zh" && lang != "en") return;
  edit().record.lang = lang;
  apply_look();
}

void SettingsOps::set_theme(const std::string& theme) {
  if (theme != "light" && theme != "dark" && theme != "system") return;
  edit().record.theme = theme;
  apply_look();
}

void SettingsOps::apply_look() {
  i18n::EN = s_.record.lang == "en";
  const bool platform_light = appearance_ ? appearance_->is_light() : theme::light();
  theme::LIGHT = theme::resolve(s_.record.theme, platform_light);
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) theme::inject(*app);
  d_.look_changed();
  // desktop.toml is located through the engine tool: never on the UI thread.
  const data::settings::Prefs now = s_.record;
  run_in_background(
      &d_, [sync = prefs_sync_, now] { return sync->save(now); },
      [](Desktop&, config::UpdateOutcome) {});
}

void SettingsOps::on_appearance_changed(bool light) {
  if (s_.record.theme != "system") return;
  if (light == theme::light()) return;
  theme::LIGHT = light;
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) theme::inject(*app);
  d_.look_changed();
}

config::UpdateOutcome SettingsOps::save_prefs() { return prefs_sync_->save(s_.record); }

namespace {
// Runs one typed configuration reader in the background; a failed read changes nothing.
template <typename Read, typename Apply>
void read_config(Desktop& d, Read read, Apply apply) {
  run_in_background(&d, read, [apply](Desktop& desk, auto value) {
    if (value) apply(desk, *value);
  });
}
}  // namespace

void SettingsOps::refresh_idle_toggle() {
  read_config(d_, serve::engine::config_idle_unload_minutes, [](Desktop& d, uint64_t minutes) {
    d.get<SettingsOps>().edit().idle_unload = minutes != 0;
  });
}

void SettingsOps::refresh_copy_input_toggle() {
  read_config(d_, serve::engine::config_copy_input,
              [](Desktop& d, bool on) { d.get<SettingsOps>().edit().copy_input = on; });
}

void SettingsOps::refresh_memory_guard() {
  read_config(d_, serve::engine::config_memory_guard, [](Desktop& d, const std::string& v) {
    if (!v.empty()) d.get<SettingsOps>().edit().record.memory_guard = v;
  });
}

void SettingsOps::refresh_default_device() {
  read_config(d_, serve::engine::config_default_device, [](Desktop& d, const std::string& v) {
    if (!v.empty()) d.get<SettingsOps>().edit().record.default_device = v;
  });
}

void SettingsOps::refresh_download_source() {
  read_config(d_, serve::engine::config_download_source, [](Desktop& d, const std::string& v) {
    SettingsOps& ops = d.get<SettingsOps>();
    if (ops.state().dl_source_saving) return;  // a write in flight wins over this read
    ops.edit().record.download_source = v;
  });
}

void SettingsOps::refresh_models_dir() {
  run_in_background(
      &d_, [] { return serve::engine::config_models_dir(); },
      [](Desktop& d, std::optional<serve::ModelsDirLocation> loc) {
        if (!loc) return;
        SettingsState& s = d.get<SettingsOps>().edit();
        s.record.models_dir = loc->effective;
        s.record.models_dir_source = loc->source;
      });
}

void SettingsOps::refresh_locations() {
  read_config(d_, serve::engine::config_locations, [](Desktop& d, const serve::LocationsInfo& l) {
    d.get<SettingsOps>().edit().export_dir = l.export_dir;
  });
}

void SettingsOps::refresh_api_key() {
  run_in_background(
      &d_, [] { return serve::engine::api_key(); },
      [](Desktop& d, serve::ApiKeyRead key) {
        d.get<SettingsOps>().edit().api_key = std::move(key);
      });
}

}  // namespace vestral_desktop::app
