// Reads the engine's defaults (`--json abilities`) with a growing back-off while it fails.
// Called at start-up and on entering the models page.
#pragma once

#include "app/defaults/state.h"
#include "app/feature.h"

namespace vestral_desktop::app {

class DefaultsOps : public FeatureOps<DefaultsState> {
 public:
  explicit DefaultsOps(Desktop& d);
  void refresh();

 private:
  void schedule_retry();
};

}  // namespace vestral_desktop::app
