// Styles of the fine-tuning pages; built on the kit's boxes, the text scale and the palette in
// `ui/styles.h`.
#pragma once

#include "ui/styles.h"

namespace vestral_desktop::ui::style {

// The fine-tuning page: step cards, recipe cards and the quiet text links.
// The step cards lay out their own rows: the current one has the accent border, a clickable one
// the deep accent under the pointer.
inline constexpr Box FT_STEP_CARD =
    on_hover({theme::SURFACE, theme::HAIRLINE, 12}, {theme::PRIMARY_HOVER});
inline constexpr Box FT_STEP_CARD_CURRENT =
    on_hover({theme::SURFACE, ACCENT_BORDER, 12}, {theme::PRIMARY_HOVER});
// The hub's invitation: a card on the soft accent with the accent border; its button and the
// tuned models' run buttons are call-to-action buttons of their own padding and corners.
inline constexpr Box FT_START_CARD{theme::ACCENT_TINT, ACCENT_BORDER, 16};
inline constexpr Box FT_CTA{theme::PRIMARY, TRANSPARENT, 11, 8, 20, ON_PRIMARY, 14, 600};
// The validate button while it cannot run: neutral, in the hairline border, muted.
inline constexpr Box FT_CTA_OFF{
    theme::MUTED_FILL, theme::HAIRLINE, 11, 8, 20, theme::MUTED_INK, 14, 600};
inline constexpr Box FT_RUN_CTA{theme::PRIMARY, TRANSPARENT, 10, 8, 16, ON_PRIMARY, 14, 600};
inline constexpr const Text& FT_MODEL_NAME = BODY_BOLD;
inline constexpr Box FT_NO_MODELS_DISC{theme::ACCENT_TINT, TRANSPARENT, 28};
inline constexpr const Text& FT_STEP_TITLE = BODY_BOLD;
inline constexpr const Text& FT_STEP_TITLE_OFF = BODY_MUTED_BOLD;
// The recipe card lays out its own rows inside a 20 px margin; its border is the accent.
inline constexpr const Box& FT_RECIPE_CARD = FT_STEP_CARD_CURRENT;
inline constexpr const Text& FT_RECIPE_TITLE = SECTION_TITLE;
// The empty data area: the soft accent in the accent border, deep accent under the pointer; its
// file badge is a circle of the card's surface.
inline constexpr Box FT_DROPZONE =
    on_hover({theme::ACCENT_TINT, ACCENT_BORDER, 12}, {theme::PRIMARY_HOVER});
inline constexpr Box FT_DROPZONE_BADGE{theme::SURFACE, TRANSPARENT, 20};
inline constexpr const Text& FT_DROPZONE_TEXT = BODY_MEDIUM;
inline constexpr const Text& FT_SECTION_TITLE = BODY_BOLD;
inline constexpr const Text& FT_SMALL_MUTED = NOTE;
// The progress and done steps' lines: a large title (strong, in the deep accent when done, in the
// warm accent when failed), the status in the deep accent, the download line in strong text.
inline constexpr const Text& FT_SAMPLE_TITLE = CAPTION;
inline constexpr Box FT_SAMPLE_LINK = on_hover(
    {TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::PRIMARY_HOVER, 12, 500}, {.ink = theme::INK});
inline constexpr Text FT_LARGE_TITLE{theme::INK, 18, 700};
inline constexpr Text FT_JOB_TITLE_DONE{theme::PRIMARY_HOVER, 18, 700};
inline constexpr Text FT_JOB_TITLE_FAILED{ERROR_ORANGE, 18, 700};
inline constexpr Text FT_JOB_STATUS{theme::PRIMARY_HOVER, 14};
inline constexpr const Text& FT_JOB_LINE = BODY;
inline constexpr Box FT_LINK = on_hover(
    {TRANSPARENT, TRANSPARENT, 0, 2, 2, theme::MUTED_INK, 14, 500}, {.ink = theme::PRIMARY_HOVER});
// The fine-tuning pages' quiet action button: muted text, the warm accent under the pointer.
inline constexpr Box FT_SECONDARY =
    on_hover({theme::SURFACE, theme::HAIRLINE, 10, 8, 16, theme::MUTED_INK, 14},
             {.border = ERROR_ORANGE, .ink = ERROR_ORANGE});

inline constexpr const Text& FT_CAVEAT = CAUTION_NOTE;
inline constexpr Box FT_FILE_ROW{theme::ACCENT_TINT, theme::HAIRLINE, 10};
// A file row's remove control: small and muted, the warm accent under the pointer.
inline constexpr Box FT_FILE_REMOVE =
    on_hover({TRANSPARENT, TRANSPARENT, 0, 2, 2, theme::MUTED_INK, 14, 500}, {.ink = ERROR_ORANGE});
// The validation panel's cost line: extra small, in the deep accent.
inline constexpr Text FT_COST{theme::PRIMARY_HOVER, 12};
inline constexpr Box FT_VALIDATION_OK{theme::SURFACE, ACCENT_BORDER, 11};
inline constexpr Box FT_VALIDATION_FAILED{theme::SURFACE, ERROR_ORANGE, 11};
inline constexpr Box FT_ADD_LINK = on_hover(
    {TRANSPARENT, TRANSPARENT, 0, 2, 2, theme::PRIMARY_HOVER, 14, 500}, {.ink = theme::INK});

}  // namespace vestral_desktop::ui::style
