// The writing page's body inside the capability workspace: the missing-model note, the input and
// output panes side by side (the output with its result note, truncation note and the mode's
// footer: the typesetting hand-off or the slide actions), then the action row with the speed
// read-out, copy and run or stop.
#pragma once

#include "views/capability/bodies.h"

namespace vestral_desktop::views::write {

capability::Body* make_write_body(app::Desktop& d);

}  // namespace vestral_desktop::views::write
