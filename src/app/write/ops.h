// The writing workspace: its mode, which also picks the text field's placeholder.
#pragma once

#include <cstdint>

#include "app/feature.h"
#include "app/write/state.h"

namespace vestral_desktop::app {

class WriteOps : public FeatureOps<WriteState> {
 public:
  using FeatureOps::FeatureOps;
  void set_mode(data::write_mode::WriteMode mode) { edit().mode = mode; }
  void frame() override;

 private:
  uint64_t placeholder_for_ = ~uint64_t(0);  // the look revision and mode it was set for
  uint8_t placeholder_mode_ = 0xFF;
};

}  // namespace vestral_desktop::app
