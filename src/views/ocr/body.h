// The OCR page inside the capability workspace: the scheduler note, the choose/stop button with the
// chosen label and the copy button, then the busy line, one block per image of a multi-image run
// or the segments of a single image (simple tables drawn as tables), the incompleteness note and
// the speed read-out.
#pragma once

#include "views/capability/bodies.h"

namespace vestral_desktop::views::ocr {

capability::Body* make_ocr_body(app::Desktop& d);

}  // namespace vestral_desktop::views::ocr
