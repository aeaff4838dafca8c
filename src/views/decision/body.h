// The decision page's body: the background, question and options inputs, the kind chips, the
// run button or stop, the status line and the answer as probability bars with the lean and the
// confidence line.
#pragma once

#include "views/capability/bodies.h"

namespace vestral_desktop::views::decision {

capability::Body* make_decision_body(app::Desktop& d);

}  // namespace vestral_desktop::views::decision
