// Styles of the writing page; built on the kit's boxes, the text scale and the palette in
// `ui/styles.h`.
#pragma once

#include "ui/styles.h"

namespace vestral_desktop::ui::style {

// The writing slots' links (change, hide, use recommended, download) and the parameters
// dialog's offer links: small bold text in the accent colour.
inline constexpr Box SLOT_LINK =
    on_hover({TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::PRIMARY, 12, 700, true},
             {.ink = theme::PRIMARY_HOVER});

// The writing page: the two framed panes, the answer text, the result notes and the edit rows.
inline constexpr Box WRITE_PANE{TRANSPARENT, theme::HAIRLINE, 10, 0, 0};
inline constexpr Box WRITE_PANE_OUT{theme::MUTED_FILL, theme::HAIRLINE, 10, 0, 0};
inline constexpr const Box& WRITE_INPUT = TEXT_PANE;
inline constexpr const Box& WRITE_ANSWER = TEXT_PANE;
inline constexpr const Box& WRITE_ANSWER_FAINT = TEXT_PANE_FAINT;
inline constexpr Text WRITE_EDITS_HEAD{theme::PRIMARY, 12, 500};
inline constexpr const Text& WRITE_RUN_LABEL = BODY_FAINT;
// The writing slots: the model name, the block title, the current step, the source pill and the
// picker rows (runnable or not).
inline constexpr const Text& WRITE_MODEL_NAME = BODY_BOLD;
inline constexpr const Text& WRITE_SLOTS_TITLE = CAPTION;
inline constexpr Box WRITE_STEP_CURRENT{theme::MUTED_FILL, TRANSPARENT, 6, 0, 4,
                                        theme::MUTED_INK,  14};
inline constexpr Box WRITE_SRC_PILL{theme::MUTED_FILL, TRANSPARENT, 9, 2, 8, theme::MUTED_INK, 12};
// Slot picker names: the shown model in the accent, runnable ones in ink, the rest muted.
inline constexpr const Text& WRITE_PICK_NAME = BODY;
inline constexpr const Text& WRITE_PICK_NAME_ON = LINK_ACCENT_BODY;
inline constexpr const Text& WRITE_PICK_NAME_OFF = BODY_MUTED;

}  // namespace vestral_desktop::ui::style
