/*
 * Carries out a default-model switch in a fixed order: check the values, load the model if its
 * capability is served, then write the slot's default. A load_error from either earlier step ends
 * the switch before the write, so the configured default stays as it was.
 */
#include "serve/selection_calls.h"

#include <chrono>
#include <thread>

#include "serve/argv.h"
#include "serve/config_calls.h"
#include "serve/endpoint.h"
#include "serve/runners.h"
#include "serve/status.h"

namespace serve::selection {

namespace {
constexpr auto HEALTH_LIMIT = std::chrono::milliseconds(800);
constexpr auto POLL_EVERY = std::chrono::milliseconds(250);
constexpr int POLLS = 40;
}  // namespace

SwitchOutcome switch_default(const std::string& model, const std::optional<std::string>& slot,
                             bool served, bool write_none) {
  SwitchOutcome out;
  if (auto refused = engine::refused_values({model, slot.value_or("")})) {
    out.load_error = std::move(refused);
    return out;
  }
  if (served) {
    // The start is detached and reports nothing, so each round sleeps before it probes. A server
    // that never answers costs 40 × 250 ms = 10 s of sleep, plus the probes' own time.
    if (!status::health_within(HEALTH_LIMIT)) {
      try_start_serve();
      for (int i = 0; i < POLLS; ++i) {
        std::this_thread::sleep_for(POLL_EVERY);
        if (status::health_within(HEALTH_LIMIT)) break;
      }
    }
    // Loaded whatever the probe said: the load's own error tells the user what went wrong.
    if (auto loaded = engine::engine_run({"serve", "load", model}, engine::NO_TIME_LIMIT); !loaded)
      out.load_error = loaded.error();
  }
  if (out.load_error || !slot) return out;
  out.write_attempted = true;
  const auto value = write_none ? std::nullopt : std::optional<std::string>(model);
  if (auto written = engine::set_engine_default_model(*slot, value); !written)
    out.write_error = written.error();
  return out;
}

}  // namespace serve::selection
