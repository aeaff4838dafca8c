// The speed test dialog: the model under test and whether the test runs. Changed only by
// BenchOps.
#pragma once

#include <optional>
#include <string>

namespace vestral_desktop::app {

struct BenchRun {
  std::string model;
  bool running = false;
};

struct BenchState {
  std::optional<BenchRun> run;
};

}  // namespace vestral_desktop::app
