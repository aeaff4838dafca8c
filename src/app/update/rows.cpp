// What the update feature adds to the shell's tables: the update check at start.
#include "app/core/desktop.h"
#include "app/update/ops.h"

namespace vestral_desktop::app {

FeatureRows UpdateOps::rows() {
  static constexpr StartupRow STARTUP[] = {
      {"auto_update_check", [](Desktop& d) { d.get<UpdateOps>().auto_update_check(); }},
  };
  return {.startup = STARTUP};
}

}  // namespace vestral_desktop::app
