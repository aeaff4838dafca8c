// Reads and writes the engine's experimental switch (switching on only after the warning was
// confirmed) and asks the engine to measure this computer again. Called by the start-up table
// and the experimental block of the engine settings tab.
#pragma once

#include "app/core/feature.h"
#include "app/experimental/state.h"

namespace vestral_desktop::app {

class ExperimentalOps : public FeatureOps<ExperimentalState> {
 public:
  using FeatureOps::FeatureOps;
  void refresh_experimental();
  void toggle_experimental();
  void confirm_experimental();
  void cancel_confirm();
  void reprobe_host();

 private:
  void write_experimental(bool on);
};

}  // namespace vestral_desktop::app
