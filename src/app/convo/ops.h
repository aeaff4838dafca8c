// The conversation workspaces: the active pane and its history list.
#pragma once

#include "app/convo/state.h"
#include "app/feature.h"

namespace vestral_desktop::app {

class ConvoOps : public FeatureOps<ConvoState> {
 public:
  using FeatureOps::FeatureOps;
  void set_pane(nav::Pane pane) { edit().active = pane; }
  void set_history_open(bool open) { edit().history_open[size_t(s_.active)] = open; }
  bool active_history_open() const { return s_.history_open[size_t(s_.active)]; }
};

}  // namespace vestral_desktop::app
