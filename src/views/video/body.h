// The video page of the media workspace: the plan's loading line or error, the prompt with its
// example button, one chip per clip length the plan offers, the go or stop button, the cost lines,
// the progress or outcome line, the finished video with its reveal row and report link, and the
// empty note.
#pragma once

#include "views/capability/bodies.h"

namespace vestral_desktop::views::video {

capability::Body* make_video_body(app::Desktop& d);

}  // namespace vestral_desktop::views::video
