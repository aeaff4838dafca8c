// The model self-check dialog: the model it checks. Changed only by SelfCheckOps.
#pragma once

#include <optional>
#include <string>

namespace vestral_desktop::app {

struct SelfCheckState {
  std::optional<std::string> model;
};

}  // namespace vestral_desktop::app
