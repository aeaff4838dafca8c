// The model parameters dialog: which model it edits, whether its choice list is open and whether
// it holds unsaved edits. Changed only by ModelParamsOps.
#pragma once

#include <optional>
#include <string>

namespace vestral_desktop::app {

struct ParamsPanel {
  std::string model;
  bool select_open = false;
  bool unsaved = false;
};

struct ModelParamsState {
  std::optional<ParamsPanel> panel;
};

}  // namespace vestral_desktop::app
