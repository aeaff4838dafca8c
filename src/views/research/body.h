// The research page's body for the deep-research and proof tabs: the note of the tab, the
// endpoint rows an outside agent client connects to, the tool-calling self test, and the proof
// block with the theorem input, its run button and the proof code.
#pragma once

#include "views/capability/bodies.h"

namespace vestral_desktop::views::research {

capability::Body* make_research_body(app::Desktop& d);

}  // namespace vestral_desktop::views::research
