// The pre-download storage self-check of a flagship model: memory verdict, drive choice with its
// verdict and optional speed test, the risk switch, and Download / Cancel. Drawn while a
// self-check is open; every control calls the self-check operations.
#pragma once

#include "views/dialog_bodies.h"

namespace vestral_desktop::views::selfcheck {

DialogBody* make_selfcheck_modal(app::Desktop& d);

}  // namespace vestral_desktop::views::selfcheck
