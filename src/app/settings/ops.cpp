#include "app/settings/ops.h"

#include <QApplication>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/desktop.h"
#include "common/os.h"
#include "serve/config_calls.h"
#include "serve/engine.h"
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

void SettingsOps::set_model_overrides(std::map<std::string, std::string> overrides) {
  if (overrides == s_.record.model_overrides) return;
  edit().record.model_overrides = std::move(overrides);
  const data::settings::Prefs now = s_.record;
  run_in_background(
      &d_, [sync = prefs_sync_, now] { return sync->save(now); },
      [](Desktop&, config::UpdateOutcome) {});
}

namespace {
// One member of `config show --json`, as text ("" when absent); none when the read failed.
std::optional<std::string> config_value(const char* name) {
  const auto reply = serve::engine::engine_cmd_capture({"config", "show", "--json"});
  if (!reply) return std::nullopt;
  const auto doc = nlohmann::json::parse(*reply, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  const auto it = doc.find(name);
  if (it == doc.end() || it->is_null()) return std::string();
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

template <typename Apply>
void read_config(Desktop& d, const char* name, Apply apply) {
  const std::string key = name;
  run_in_background(
      &d, [key] { return config_value(key.c_str()); },
      [apply](Desktop& desk, std::optional<std::string> value) {
        if (value) apply(desk, *value);
      });
}
}  // namespace

void SettingsOps::refresh_idle_toggle() {
  read_config(d_, "idle_unload_minutes", [](Desktop& d, const std::string& v) {
    d.get<SettingsOps>().edit().idle_unload = !v.empty() && v != "0";
  });
}

void SettingsOps::refresh_copy_input_toggle() {
  read_config(d_, "artifacts_copy_input", [](Desktop& d, const std::string& v) {
    d.get<SettingsOps>().edit().copy_input = v == "true";
  });
}

void SettingsOps::refresh_memory_guard() {
  read_config(d_, "memory_guard", [](Desktop& d, const std::string& v) {
    if (!v.empty()) d.get<SettingsOps>().edit().record.memory_guard = v;
  });
}

void SettingsOps::refresh_default_device() {
  read_config(d_, "default_device", [](Desktop& d, const std::string& v) {
    if (!v.empty()) d.get<SettingsOps>().edit().record.default_device = v;
  });
}

void SettingsOps::refresh_download_source() {
  read_config(d_, "download_source", [](Desktop& d, const std::string& v) {
    SettingsOps& ops = d.get<SettingsOps>();
    if (ops.state().dl_source_saving) return;  // a write in flight wins over this read
    ops.edit().record.download_source = v.empty() ? "auto" : v;
  });
}

void SettingsOps::refresh_locations() {
  read_config(d_, "export_dir",
              [](Desktop& d, const std::string& v) { d.get<SettingsOps>().edit().export_dir = v; });
}

void SettingsOps::refresh_api_key() {
  run_in_background(
      &d_, [] { return serve::engine::api_key(); },
      [](Desktop& d, serve::ApiKeyRead key) {
        d.get<SettingsOps>().edit().api_key = std::move(key);
      });
}

}  // namespace vestral_desktop::app
