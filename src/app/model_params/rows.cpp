// What the model params feature adds to the shell's tables: the parameters dialog.
#include "app/core/desktop.h"
#include "app/model_params/ops.h"

namespace vestral_desktop::app {

FeatureRows ModelParamsOps::rows() {
  static constexpr DialogRow DIALOGS[] = {
      {"modal-params",
       [](const Desktop& d) { return d.get<ModelParamsOps>().state().panel.has_value(); },
       [](Desktop& d, bool guard) { return d.get<ModelParamsOps>().dismiss(guard); }},
  };
  return {.dialogs = DIALOGS};
}

}  // namespace vestral_desktop::app
