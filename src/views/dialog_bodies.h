// The bodies of the dialogs in the layer table, keyed by the dialog's id. The modal layer draws a
// body from this table when the dialog has one, and a plain titled card otherwise.
#pragma once

#include <QWidget>
#include <memory>
#include <span>
#include <string_view>

#include "app/desktop.h"

namespace vestral_desktop::views {

// A dialog's card; its object name is the dialog id.
class DialogBody : public QWidget, public app::View {
 public:
  using QWidget::QWidget;
};

struct DialogBodyRow {
  std::string_view id;
  std::unique_ptr<DialogBody> (*make)(app::Desktop& d);
};
std::span<const DialogBodyRow> dialog_bodies();

// The body for dialog `id`, or null when the table has none.
std::unique_ptr<DialogBody> make_dialog_body(std::string_view id, app::Desktop& d);

}  // namespace vestral_desktop::views
