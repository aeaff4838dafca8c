// Pure decisions of the experimental block in the engine settings tab: the one-line summary of
// this computer and which line the block shows while the mode is on.
#pragma once

#include <string>

#include "app/experimental/state.h"

namespace vestral_desktop::app::experimental {

// "This computer: {mem} GB memory · {chip} · …" in the current language; a value the engine did
// not report reads "unknown"; the power part is appended only when it is known.
std::string host_summary(const serve::experimental::HostView& host);

// The note of the computer line (shown while the mode is on): probing, the summary, or not yet
// checked.
std::string host_line(const ExperimentalState& s);

}  // namespace vestral_desktop::app::experimental
