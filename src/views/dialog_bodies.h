// Dialog bodies made by the views: the modal layer asks this table for the body of an open dialog
// row (keyed by the dialog's id) and falls back to a plain titled card for rows without one. A
// body is the dialog's card; it syncs itself from the state on every render.
#pragma once

#include <QWidget>
#include <string_view>

#include "app/core/desktop.h"

namespace vestral_desktop::views {

class DialogBody : public QWidget, public app::View {
 public:
  using QWidget::QWidget;
};

struct DialogBodyRow {
  std::string_view dialog_id;  // the layer table's id ("modal-import")
  std::string_view scrim_id;   // the id of the dimmed layer that holds it
  DialogBody* (*make)(app::Desktop& d);
};

// The row for `dialog_id`, or null when the dialog has no body of its own yet.
const DialogBodyRow* dialog_body(std::string_view dialog_id);

// Holds a dialog's card `margin` px clear of its window's top and bottom: the card's greatest
// height follows the window's height as the card shows and as the window is resized.
void keep_within_window(QWidget* card, int margin);

}  // namespace vestral_desktop::views
