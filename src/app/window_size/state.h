// The window size last written to desktop.toml and the generation of the pending write.
// Changed only by WindowSizeOps.
#pragma once

#include <optional>
#include <utility>

#include "app/core/background.h"

namespace vestral_desktop::app {

struct WindowSizeState {
  Generation gen;
  std::optional<std::pair<float, float>> saved;
};

}  // namespace vestral_desktop::app
