// Reads the engine's state: the health probe, then status and installed models while it runs.
// Called at start-up, on entering the engine page and by the tray's poll.
#pragma once

#include <string>

#include "app/engine/state.h"
#include "app/feature.h"

namespace vestral_desktop::app {

class EngineOps : public FeatureOps<EngineState> {
 public:
  using FeatureOps::FeatureOps;
  void refresh();
  // A download finished or a removal succeeded: the installed list changes at once, and a
  // refresh started before the change is not applied over it.
  void mark_installed(const std::string& id, bool installed);
};

}  // namespace vestral_desktop::app
