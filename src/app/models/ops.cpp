#include "app/models/ops.h"

#include "app/desktop.h"
#include "serve/runners.h"

namespace vestral_desktop::app {

ModelsOps::ModelsOps(Desktop& d) : FeatureOps(d) {
  const config::DesktopPrefs& prefs = d.startup().prefs;
  if (prefs.discover_sort) {
    s_.discover.sort = *prefs.discover_sort;
    s_.discover.descending = prefs.discover_desc;
  }
}

void ModelsOps::toggle_model_popup(const std::string& key) {
  ModelsState& s = edit();
  if (s.model_popup == key) {
    s.model_popup.reset();
    s.confirm_remove.reset();
  } else {
    s.model_popup = key;
  }
  s.imported_cap_picker.reset();
  s.card_slot_menu.reset();
}

void ModelsOps::dismiss_model_popup() {
  ModelsState& s = edit();
  s.model_popup.reset();
  s.confirm_remove.reset();
}

void ModelsOps::toggle_imported_cap_picker(const std::string& key) {
  ModelsState& s = edit();
  if (s.imported_cap_picker == key)
    s.imported_cap_picker.reset();
  else
    s.imported_cap_picker = key;
}

void ModelsOps::set_imported_capability(data::domain::Domain cap, const std::string& model,
                                        const std::string& engine_key) {
  ModelsState& s = edit();
  s.imported_cap_picker.reset();
  s.model_popup.reset();
  run_in_background(
      &d_,
      [model, engine_key] {
        return serve::engine::engine_run({"import", "set-capability", model, engine_key});
      },
      [cap](Desktop& d, std::expected<std::string, i18n::Message> r) {
        if (r) return;  // success reloads the imported models once that list exists
        ModelsState& st = d.get<ModelsOps>().edit();
        st.switch_err = r.error();
        st.switch_err_domain = cap;
      });
}

void ModelsOps::search_edited() {
  edit().discover.page_index = 0;
  Q_EMIT d_.content_to_top();
}

}  // namespace vestral_desktop::app
