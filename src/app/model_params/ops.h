// The model parameters dialog (a row of the layer table).
#pragma once

#include <string>

#include "app/feature.h"
#include "app/model_params/state.h"

namespace vestral_desktop::app {

class ModelParamsOps : public FeatureOps<ModelParamsState> {
 public:
  using FeatureOps::FeatureOps;
  void open(const std::string& model) { edit().panel = ParamsPanel{model}; }
  void close() {
    if (s_.panel) edit().panel.reset();
  }
  // A click outside never discards edits; an open choice list closes first.
  bool dismiss(bool guard) {
    if (!s_.panel) return true;
    if (s_.panel->select_open) {
      edit().panel->select_open = false;
      return true;
    }
    if (guard && s_.panel->unsaved) return true;
    edit().panel.reset();
    return true;
  }
};

}  // namespace vestral_desktop::app
