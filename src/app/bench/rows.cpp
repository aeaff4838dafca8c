// What the bench feature adds to the shell's tables: the benchmark dialog.
#include "app/bench/ops.h"
#include "app/core/desktop.h"

namespace vestral_desktop::app {

FeatureRows BenchOps::rows() {
  static constexpr DialogRow DIALOGS[] = {
      {"modal-bench", [](const Desktop& d) { return d.get<BenchOps>().state().model.has_value(); },
       [](Desktop& d, bool) { return d.get<BenchOps>().dismiss(); }},
  };
  return {.dialogs = DIALOGS};
}

}  // namespace vestral_desktop::app
