// The translation workspace: its language pickers.
#pragma once

#include "app/feature.h"
#include "app/translate/state.h"

namespace vestral_desktop::app {

class TranslateOps : public FeatureOps<TranslateState> {
 public:
  using FeatureOps::FeatureOps;
  void open_picker(TranslatePicker which) { edit().picker = which; }
};

}  // namespace vestral_desktop::app
