// What the models feature adds to the shell's tables: the search input, the click-away layer of the
// model popup and what entering the library reads.
#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/defaults/ops.h"
#include "app/engine/ops.h"
#include "app/import/ops.h"
#include "app/models/ops.h"

namespace vestral_desktop::app {

FeatureRows ModelsOps::rows() {
  static constexpr InputRow INPUTS[] = {
      {"input-models-search",
       1,
       1,
       false,
       {},
       Placeholder::of_key("models.search_ph"),
       nullptr,
       [](Desktop& d) { d.get<ModelsOps>().search_edited(); }},
  };
  static constexpr ClickAwayRow CLICK_AWAYS[] = {
      {"models-popup-dismiss",
       [](const Desktop& d) { return d.get<ModelsOps>().state().model_popup.has_value(); },
       [](Desktop& d) { d.get<ModelsOps>().dismiss_model_popup(); },
       // The models page's popups close by a click only; Escape is kept for its dialogs.
       false, false},
  };
  // Hardware, the installed list, the first import scan and memory figures join here with the
  // models library.
  static constexpr PageEntryRow ENTRIES[] = {
      {nav::Page::Models,
       [](Desktop& d, bool) {
         d.get<DefaultsOps>().refresh();
         d.get<EngineOps>().refresh_hardware();
         d.get<ImportOps>().auto_scan();
         d.get<CatalogOps>().refresh_installed();
         d.get<CatalogOps>().refresh_mem_stats();
         if (d.get<ModelsOps>().state().models_discover)
           d.get<CatalogOps>().ensure_discover_loaded();
       }},
  };
  return {.inputs = INPUTS, .click_aways = CLICK_AWAYS, .page_entries = ENTRIES};
}

}  // namespace vestral_desktop::app
