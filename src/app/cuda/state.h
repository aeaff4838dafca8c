// The CUDA backend offer of the engine page: the backend the engine recommends, the download of
// it with its progress, and why the last download failed. Changed only by CudaOps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/bench/state.h"

namespace vestral_desktop::app {

struct CudaState {
  std::optional<std::string> offer;  // the backend name the engine recommends
  std::optional<std::pair<std::string, std::string>> progress;  // (percent, MB/s)
  std::optional<Said> error;
  uint64_t gen = 0;
  bool downloading = false;
};

}  // namespace vestral_desktop::app
