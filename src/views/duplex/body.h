// The live voice body of the voice page: the headphones note, the memory gate, Start or End with
// the state line and the two meters, the error row (with the sound-settings button when the
// microphone was refused) and what the model said.
#pragma once

#include <QString>
#include <string>

#include "views/capability/bodies.h"

namespace vestral_desktop::views::duplex {

capability::Body* make_duplex_body(app::Desktop& d);
// n filled and 10 - n empty squares for a level (n = level_bucket).
QString meter_text(double level);

}  // namespace vestral_desktop::views::duplex
