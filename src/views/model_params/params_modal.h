// The model parameters dialog's card: the title with the model's name, the loading, no-parameter
// and failed states, the thinking choice, one row per field (source tag, input, reset), the
// speech switches with the aligner hint, the diarization boost offer and the hotwords box, the
// device choice with its hints, and the footer (error line, reset all, save or reload).
// Registered in the dialog-body table under "modal-params". The inputs are kept while the
// dialog shows the same model, so typing never loses focus to a redraw.
#pragma once

#include "views/dialog_bodies.h"

namespace vestral_desktop::views {

DialogBody* make_params_modal(app::Desktop& d);

}  // namespace vestral_desktop::views
