// The residency setting (read and saved through the engine's configuration) and unloading of
// resident models through the engine server, with the unload note shown for 8 s and the save
// outcome for 1.8 s. Called by the residents card, the engine settings tab, the tray's free-memory
// item and the start-up table.
#pragma once

#include <optional>
#include <string>

#include "app/core/feature.h"
#include "app/residents/state.h"

namespace vestral_desktop::app {

class ResidentsOps : public FeatureOps<ResidentsState> {
 public:
  using FeatureOps::FeatureOps;
  void set_residency(const std::string& value);
  void refresh_residency();
  // No id: every resident that can be unloaded.
  void unload_resident(std::optional<std::string> id);
};

}  // namespace vestral_desktop::app
