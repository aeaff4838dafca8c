// The engine double's server on this test program's own port, for the tours that reach the
// engine's endpoint: started and seen answering, then stopped and seen gone, so the next test
// starts its own.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "serve/endpoint.h"
#include "serve/runners.h"

namespace fault_tour {

// Starts the server; false when it never answered. A loaded machine may slow the double just
// then: each look has a short limit of its own.
inline bool start_engine_server() {
  using namespace std::chrono_literals;
  serve::engine::start_detached({"serve", "--port", std::to_string(serve::port())});
  for (int i = 0; i < 250; ++i) {
    if (serve::status::health_within(200ms)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

inline void stop_engine_server() {
  using namespace std::chrono_literals;
  serve::engine::run_blocking({"serve", "stop"}, serve::engine::WORK_LIMIT);
  for (int i = 0; i < 100 && serve::status::health_within(100ms); ++i)
    std::this_thread::sleep_for(50ms);
}

}  // namespace fault_tour
