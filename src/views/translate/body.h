// The translation page's body inside the capability workspace: the source column with the text
// input and the target column with the streamed output, the truncated note and the speed
// read-out, then the action bar (language controls or the fixed direction pill, the fallback
// notice, the example button, the on-device note, copy and translate or stop).
#pragma once

#include "views/capability/bodies.h"

namespace vestral_desktop::views::translate {

capability::Body* make_translate_body(app::Desktop& d);

}  // namespace vestral_desktop::views::translate
