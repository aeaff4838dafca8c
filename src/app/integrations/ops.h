// The integrations page: the reveal switch and the endpoint list's toggle. The key itself and its
// changes are the settings feature's; the page's copy buttons use the client's one copy flash
// (LogsOps::do_copy).
#pragma once

#include "app/core/feature.h"
#include "app/integrations/state.h"

namespace vestral_desktop::app {

class IntegrationsOps : public FeatureOps<IntegrationsState> {
 public:
  using FeatureOps::FeatureOps;

  void toggle_reveal();
  // Every key change hides the key again.
  void hide_key();
  void toggle_apis();
};

}  // namespace vestral_desktop::app
