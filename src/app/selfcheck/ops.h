// The model self-check dialog (a row of the layer table).
#pragma once

#include <string>

#include "app/feature.h"
#include "app/selfcheck/state.h"

namespace vestral_desktop::app {

class SelfCheckOps : public FeatureOps<SelfCheckState> {
 public:
  using FeatureOps::FeatureOps;
  void open(const std::string& model) { edit().model = model; }
  void close() {
    if (s_.model) edit().model.reset();
  }
};

}  // namespace vestral_desktop::app
