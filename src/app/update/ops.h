// The self-update feature: the restart pill in the title row.
#pragma once

#include "app/feature.h"
#include "app/update/state.h"

namespace vestral_desktop::app {

class UpdateOps : public FeatureOps<UpdateState> {
 public:
  using FeatureOps::FeatureOps;
  void dismiss_restart_pill() { edit().restart_pending.reset(); }
};

}  // namespace vestral_desktop::app
