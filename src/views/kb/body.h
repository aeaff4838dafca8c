// The search page's body inside the capability frame: the estimate's confirm card and the
// knowledge-base section, the scope chips, the query input with its buttons, the error banner,
// the one state note, the read-out and the hit list (rows kept by position and file). Reads
// KbState; its controls call KbOps.
#pragma once

#include "views/capability/bodies.h"

namespace vestral_desktop::views::kb {

capability::Body* make_search_body(app::Desktop& d);

}  // namespace vestral_desktop::views::kb
