// What the residents feature adds to the shell's tables: the residency read at start.
#include "app/core/desktop.h"
#include "app/residents/ops.h"

namespace vestral_desktop::app {

FeatureRows ResidentsOps::rows() {
  static constexpr StartupRow STARTUP[] = {
      {"refresh_residency", [](Desktop& d) { d.get<ResidentsOps>().refresh_residency(); }},
  };
  return {.startup = STARTUP};
}

}  // namespace vestral_desktop::app
