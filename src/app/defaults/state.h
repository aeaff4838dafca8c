// The engine's default model per capability, and the capabilities it offers. Changed only by
// DefaultsOps.
#pragma once

#include <chrono>
#include <vector>

#include "app/records.h"

namespace vestral_desktop::app {

struct DefaultsState {
  data::engine_defaults::EngineDefaults table;
  bool inflight = false;
  bool rerun = false;
  std::chrono::seconds retry_delay{30};
  std::vector<data::domain::Domain> offered;  // the capability domains shown
};

}  // namespace vestral_desktop::app
