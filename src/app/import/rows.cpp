// What the import feature adds to the shell's tables: the import dialog and the imported models
// read at start.
#include "app/core/desktop.h"
#include "app/import/ops.h"

namespace vestral_desktop::app {

FeatureRows ImportOps::rows() {
  static constexpr DialogRow DIALOGS[] = {
      {"modal-import", [](const Desktop& d) { return d.get<ImportOps>().state().open; },
       [](Desktop& d, bool) {
         d.get<ImportOps>().close();
         return true;
       }},
  };
  static constexpr StartupRow STARTUP[] = {
      {"imported_refresh_models", [](Desktop& d) { d.get<ImportOps>().imported_refresh_models(); }},
  };
  return {.dialogs = DIALOGS, .startup = STARTUP};
}

}  // namespace vestral_desktop::app
