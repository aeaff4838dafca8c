// What the defaults feature adds to the shell's tables: the engine defaults read at start.
#include "app/core/desktop.h"
#include "app/defaults/ops.h"

namespace vestral_desktop::app {

FeatureRows DefaultsOps::rows() {
  static constexpr StartupRow STARTUP[] = {
      {"refresh_engine_defaults", [](Desktop& d) { d.get<DefaultsOps>().refresh(); }},
  };
  return {.startup = STARTUP};
}

}  // namespace vestral_desktop::app
