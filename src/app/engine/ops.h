// Reads the engine's state: the health probe, then status and installed models while it runs.
// Called at start-up, on entering the engine page and by the tray's poll.
#pragma once

#include "app/engine/state.h"
#include "app/feature.h"

namespace vestral_desktop::app {

class EngineOps : public FeatureOps<EngineState> {
 public:
  using FeatureOps::FeatureOps;
  void refresh();
};

}  // namespace vestral_desktop::app
