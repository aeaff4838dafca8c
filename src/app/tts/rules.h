// What the speech page paints, decided without widgets: the running status line, the done line,
// the time read-out and the language button's label.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "app/tts/state.h"

namespace vestral_desktop::app::tts {

// While running: stopping, part i of n (n > 1) or busy, with the elapsed suffix after 1 s.
std::string running_line(const TtsState& s, TtsState::Instant now);
// "Done: 3.0 s of audio." from the shown total (else the stated length).
std::string done_line(double seconds);
// "0:05 / 0:12"; an absent total leaves "0:05 / ".
std::string time_readout(std::chrono::nanoseconds position,
                         std::optional<std::chrono::nanoseconds> total);

}  // namespace vestral_desktop::app::tts
