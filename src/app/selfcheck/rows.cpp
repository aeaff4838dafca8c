// What the selfcheck feature adds to the shell's tables: the self-check dialog.
#include "app/core/desktop.h"
#include "app/selfcheck/ops.h"

namespace vestral_desktop::app {

FeatureRows SelfCheckOps::rows() {
  static constexpr DialogRow DIALOGS[] = {
      {"modal-selfcheck",
       [](const Desktop& d) { return d.get<SelfCheckOps>().state().model.has_value(); },
       [](Desktop& d, bool) {
         d.get<SelfCheckOps>().close();
         return true;
       }},
  };
  return {.dialogs = DIALOGS};
}

}  // namespace vestral_desktop::app
