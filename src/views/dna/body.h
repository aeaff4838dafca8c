// The life-science page's body: the sequence (typed or a chosen FASTA file), the mode chips, the
// continuation's numbers, run or stop, the status line and the result: the score's statistics
// with the lowest-probability table, or the continuation in lines of 60 bases with its copy
// button.
#pragma once

#include "views/capability/bodies.h"

namespace vestral_desktop::views::dna {

capability::Body* make_dna_body(app::Desktop& d);

}  // namespace vestral_desktop::views::dna
