// The decision page: the question kind, the running job's bookkeeping (run counter, start time,
// the paths of its two logs) and the last answer or error. Changed only by DecisionOps.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/decision/rules.h"

namespace vestral_desktop::app {

struct DecisionRound {
  std::filesystem::path out;  // "orvalis-decision-<ms>-<run>.out.log" in the private temp folder
  std::filesystem::path err;  // the same stem, ".err.log"
};

struct DecisionState {
  decision::DecisionKind kind = decision::DecisionKind::Choice;
  bool running = false;
  uint64_t counter = 0;  // raised by every start and every stop
  std::optional<decision::DecisionResult> result;
  std::optional<i18n::Message> error;  // worded when shown
  std::optional<DecisionRound> run_files;
  std::optional<std::chrono::steady_clock::time_point> started;
};

}  // namespace vestral_desktop::app
