// The model terms modal: the notice's points, its footer with links, the licence, and the
// cancel / agree buttons. Drawn while a terms prompt is pending.
#pragma once

#include "views/dialog_bodies.h"

namespace vestral_desktop::views::notice {

DialogBody* make_notice_modal(app::Desktop& d);

}  // namespace vestral_desktop::views::notice
