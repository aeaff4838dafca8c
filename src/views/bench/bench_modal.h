// The speed test dialog's card: the model, the introduction, the running note, the failure or the
// measured rows of the finished run, the copy and export notes, and the buttons that call the
// bench operations. Registered in the dialog-body table under "modal-bench".
#pragma once

#include "views/dialog_bodies.h"

namespace vestral_desktop::views {

DialogBody* make_bench_modal(app::Desktop& d);

}  // namespace vestral_desktop::views
