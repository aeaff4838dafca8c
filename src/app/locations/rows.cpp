// What the locations feature adds to the shell's tables: the storage locations read at start.
#include "app/core/desktop.h"
#include "app/locations/ops.h"

namespace vestral_desktop::app {

FeatureRows LocationsOps::rows() {
  static constexpr StartupRow STARTUP[] = {
      {"refresh_locations", [](Desktop& d) { d.get<LocationsOps>().refresh_locations(); }},
  };
  return {.startup = STARTUP};
}

}  // namespace vestral_desktop::app
