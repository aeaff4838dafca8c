// What the experimental feature adds to the shell's tables: the experimental switches read at
// start.
#include "app/core/desktop.h"
#include "app/experimental/ops.h"

namespace vestral_desktop::app {

FeatureRows ExperimentalOps::rows() {
  static constexpr StartupRow STARTUP[] = {
      {"refresh_experimental", [](Desktop& d) { d.get<ExperimentalOps>().refresh_experimental(); }},
  };
  return {.startup = STARTUP};
}

}  // namespace vestral_desktop::app
