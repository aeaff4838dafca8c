// What the client knows of the engine: whether its endpoint answers, the port, the last status
// snapshot and installed list. Changed only by EngineOps.
#pragma once

#include <cstdint>
#include <optional>

#include "app/background.h"
#include "serve/status.h"

namespace vestral_desktop::app {

struct EngineState {
  bool running = false;
  uint16_t port = 0;
  std::optional<serve::EngineStatusSnapshot> status;
  std::optional<serve::InstalledList> installed;
  bool refresh_inflight = false;
  Generation refresh_gen;
};

}  // namespace vestral_desktop::app
