// The speech page's transcription body inside the capability workspace: the scheduler and
// diarization notes and the dismissible notices above the single-file tab (start or stop, the
// chosen file or the progress, export and copy, then the transcript as speaker blocks or timed
// pieces with its banners and the speed read-out).
#pragma once

#include "views/capability/bodies.h"

namespace vestral_desktop::views::asr {

capability::Body* make_asr_body(app::Desktop& d);

}  // namespace vestral_desktop::views::asr
