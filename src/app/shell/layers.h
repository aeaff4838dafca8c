// The layers that can lie over the window. Dialogs: their element id, whether they are open, how
// they close, drawn in table order, Escape closing the last open one. Click-away layers: a
// transparent layer under an open popup that closes it on a click anywhere else. Which are open
// is always read from the feature states; a feature joins by adding its rows.
#pragma once

#include <span>

#include "app/core/rows.h"
#include "app/core/tables.h"

namespace vestral_desktop::app {

// In stacking order: the first is drawn lowest.
std::span<const DialogRow> dialog_rows();
// The dialog Escape goes to: the highest open one.
const DialogRow* topmost_dialog(const Desktop& d);
std::span<const ClickAwayRow> click_away_rows();

}  // namespace vestral_desktop::app
