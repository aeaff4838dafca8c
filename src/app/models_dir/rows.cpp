// What the models dir feature adds to the shell's tables: the models folder read at start.
#include "app/core/desktop.h"
#include "app/models_dir/ops.h"

namespace vestral_desktop::app {

FeatureRows ModelsDirOps::rows() {
  static constexpr StartupRow STARTUP[] = {
      {"refresh_models_dir", [](Desktop& d) { d.get<ModelsDirOps>().refresh_models_dir(); }},
  };
  return {.startup = STARTUP};
}

}  // namespace vestral_desktop::app
