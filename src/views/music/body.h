// The music body of the media page: the loading line while the plan comes, the intro and the
// error when it failed, otherwise the prompt and lyrics, the example, length, language and
// instrumental controls with Generate or Stop, the status line, and the result card with up to
// four version lines (play, progress, read-out, reveal).
#pragma once

#include "views/capability/bodies.h"

namespace vestral_desktop::views::music {

capability::Body* make_music_body(app::Desktop& d);

}  // namespace vestral_desktop::views::music
