// Reloads the user-set parameters of the image and life-science models and brings the three
// life-science boxes in line with them (per frame, so a value typed by the user is kept).
// Called on entering the research and media workspaces.
#pragma once

#include "app/core/feature.h"
#include "app/gen_defaults/state.h"

namespace vestral_desktop::app {

class GenDefaultsOps : public FeatureOps<GenDefaultsState> {
 public:
  using FeatureOps::FeatureOps;
  void reload();
  void frame() override;
};

}  // namespace vestral_desktop::app
