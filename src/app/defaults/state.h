// The engine's default model per capability, and the capabilities it offers. Changed only by
// DefaultsOps.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "app/core/records.h"

namespace vestral_desktop::app {

struct DefaultsState {
  data::engine_defaults::EngineDefaults table;
  uint64_t gen = 0;       // grows with every request, also one folded into a running query
  bool inflight = false;  // a query runs
  bool rerun = false;     // a request came while it ran
  bool answered = false;  // a query has ended, with a table or without one
  std::chrono::seconds retry_delay{30};
  // The catalog's download counter when the last applied query started: the defaults reflect
  // the last download only when the two agree.
  uint64_t download_epoch = 0;
  std::vector<data::domain::Domain> offered;  // the capability domains shown
};

}  // namespace vestral_desktop::app
