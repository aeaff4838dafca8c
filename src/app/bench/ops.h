// The speed test dialog (a row of the layer table): it cannot be closed while the test runs.
#pragma once

#include <string>

#include "app/bench/state.h"
#include "app/feature.h"
#include "app/job_slot.h"

namespace vestral_desktop::app {

class BenchOps : public FeatureOps<BenchState> {
 public:
  using FeatureOps::FeatureOps;
  void open(const std::string& model) { edit().run = BenchRun{model}; }
  // False while the test runs.
  bool dismiss() {
    if (s_.run && s_.run->running) return false;
    if (s_.run) edit().run.reset();
    return true;
  }
  void tear_down() override { slot.kill_and_reap(); }

  JobSlot slot;
};

}  // namespace vestral_desktop::app
