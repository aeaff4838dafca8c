// The layers that can lie over the window. Dialogs: their element id, whether they are open, how
// they close, drawn in table order, Escape closing the last open one. Click-away layers: a
// transparent layer under an open popup that closes it on a click anywhere else. Which are open
// is always read from the feature states; a feature joins by adding its rows.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace vestral_desktop::app {

class Desktop;

struct DialogRow {
  std::string_view id;
  bool (*is_open)(const Desktop&);
  // Closes the dialog by its rules (`guard`: an outside click, which never discards edits);
  // false only when it refused.
  bool (*dismiss)(Desktop&, bool guard);
};

// In stacking order: the first is drawn lowest.
std::span<const DialogRow> dialog_rows();
// The dialog Escape goes to: the highest open one.
const DialogRow* topmost_dialog(const Desktop& d);
bool any_dialog_open(const Desktop& d);

struct ClickAwayRow {
  std::string_view id;
  bool (*shown)(const Desktop&);
  void (*dismiss)(Desktop&);
  // The click that closes the popup also reaches the button under it (the page's own controls
  // stay one click away); otherwise the layer takes the click.
  bool passes_clicks = false;
};
std::span<const ClickAwayRow> click_away_rows();

}  // namespace vestral_desktop::app
