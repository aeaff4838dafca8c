// The speech-synthesis body of the voice page: the default-model chooser while the engine has
// none, the text, the language, voice and example controls with Synthesize or Stop, the status or
// note line, and the result with its player row and save button.
#pragma once

#include "views/capability/bodies.h"

namespace vestral_desktop::views::tts {

capability::Body* make_tts_body(app::Desktop& d);

}  // namespace vestral_desktop::views::tts
