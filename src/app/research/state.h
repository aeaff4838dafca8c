// The research page's one-shot runs: the code proof and the tool-calling self test, each with its
// busy flag and its last result kept with the model that produced it. Changed only by
// ResearchOps.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "app/research/rules.h"

namespace vestral_desktop::app {

struct ResearchState {
  bool prove_busy = false;
  bool smoke_busy = false;
  std::optional<std::pair<std::string, research::ProveOut>> prove_result;
  std::optional<std::pair<std::string, research::SmokeVerdict>> smoke_result;
};

}  // namespace vestral_desktop::app
