// The import panel: scan and browse buttons, the candidate rows with their two folds, the
// delete-source option and its confirmation, the progress of a running batch; and the models
// page's import button with its pending badge.
#pragma once

#include <QWidget>

#include "views/dialog_bodies.h"

namespace vestral_desktop::views::import {

DialogBody* make_import_panel(app::Desktop& d);
// "import-open": the button for the models page's title row.
QWidget* import_button(app::Desktop& d);

}  // namespace vestral_desktop::views::import
