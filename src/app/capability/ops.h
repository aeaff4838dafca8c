// The capability workspace's operations: switching a page's sub-ability tab, the clear of a
// capability page (the steps its feature registered) and the actions of the gate and
// switch-error banners. Called by the views of views/capability and by the feature pages' own
// clear actions.
#pragma once

#include "app/capability/state.h"
#include "app/core/feature.h"
#include "app/selection/rules.h"

namespace vestral_desktop::app {

class CapabilityOps : public FeatureOps<CapabilityState> {
 public:
  using FeatureOps::FeatureOps;

  void select_sub(const selection::SubAbility& row);
  // Empties the capability page's inputs and results and stops its job; chat, code and research
  // only redraw (their conversations clear themselves).
  void clear_transform(data::domain::Domain d);

  // Gate banner actions.
  void confirm_model_download();
  void download_anyway();
  void dismiss_memory_warning();
  void dismiss_gate();
  void check_update_from_gate();
};

}  // namespace vestral_desktop::app
