#include "app/shell/layers.h"

#include <string_view>
#include <vector>

#include "app/core/desktop.h"
#include "app/shell/features.h"

namespace vestral_desktop::app {

namespace {
// The dialogs' stacking, lowest first. The terms notice lies on top of everything; Escape
// therefore reaches it first.
constexpr std::string_view STACKING[] = {"modal-params", "modal-import", "modal-selfcheck",
                                         "modal-bench", "modal-notice"};
// The popups' click-away layers, lowest first.
constexpr std::string_view CLICK_AWAY_STACKING[] = {"models-popup-dismiss",
                                                    "settings-device-dismiss", "cap-popup-dismiss"};

const std::vector<DialogRow>& all_dialogs() {
  static const std::vector<DialogRow> ROWS =
      in_order(gathered(&FeatureRows::dialogs), STACKING, &DialogRow::id);
  return ROWS;
}

const std::vector<ClickAwayRow>& all_click_aways() {
  static const std::vector<ClickAwayRow> ROWS =
      in_order(gathered(&FeatureRows::click_aways), CLICK_AWAY_STACKING, &ClickAwayRow::id);
  return ROWS;
}
}  // namespace

std::span<const DialogRow> dialog_rows() { return all_dialogs(); }

const DialogRow* topmost_dialog(const Desktop& d) {
  const std::vector<DialogRow>& dialogs = all_dialogs();
  for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it)
    if (it->is_open(d)) return &*it;
  return nullptr;
}

bool any_dialog_open(const Desktop& d) { return topmost_dialog(d) != nullptr; }

std::span<const ClickAwayRow> click_away_rows() { return all_click_aways(); }

}  // namespace vestral_desktop::app
