// Styles of the translation page; built on the kit's boxes, the text scale and the palette in
// `ui/styles.h`.
#pragma once

#include "ui/styles.h"

namespace vestral_desktop::ui::style {

// The capability workspace: back link, unavailable note, tab strip and tabs, the model gate
// banner's box, lines and ghost button, the engine restart button, the model bar's texts and pills,
// and the shared buttons and pickers of the feature pages.
// The fine-tuning recipe's caveat line in caution amber; the data file rows on the soft accent
// fill; the validation panel framed in the accent when the data passed, in the warm accent when
// not.
// The translation page: column labels, the output in ink or faint, the truncated note, the
// fallback notice, the fixed direction pill, the language boxes, the swap button, the picker's
// panel, section headings, letter headings, secondary lines and chips.
inline constexpr const Text& TRANSLATE_COL_LABEL = CAPTION;
inline constexpr const Text& TRANSLATE_TRUNCATED = ERROR_NOTE;
inline constexpr const Text& TRANSLATE_NOTICE = CAUTION_NOTE;
inline constexpr const Text& LANG_SECTION = CAPTION;
inline constexpr Text LANG_LETTER{IDLE_GREY, 12, 700};
inline constexpr const Text& LANG_SECONDARY = FAINT_NOTE;
inline constexpr const Text& LANG_NONE = BODY_MUTED;
inline constexpr const Text& LANG_CARET = FAINT_NOTE;
inline constexpr Box TRANSLATE_DIR_PILL{
    theme::SURFACE, theme::HAIRLINE, 10, 6, 12, theme::INK, 14, 700};
inline constexpr Box LANG_BOX = with_ring(on_hover(
    {theme::SURFACE, theme::HAIRLINE, 10, 6, 12, theme::INK, 14, 700}, {.border = ACCENT_BORDER}));
inline constexpr Box LANG_BOX_OPEN =
    with_ring({theme::SURFACE, ACCENT_BORDER, 10, 6, 12, theme::INK, 14, 700});
inline constexpr Box LANG_SWAP = on_hover(
    {theme::SURFACE, theme::HAIRLINE, 10, 6, 8, theme::INK, 14}, {.border = ACCENT_BORDER});
inline constexpr const Box& LANG_PANEL = CAP_PICKER_PANEL;
inline constexpr Box LANG_CHIP = on_hover({TRANSPARENT, theme::HAIRLINE, 8, 4, 8, theme::INK, 14},
                                          {.background = theme::MUTED_FILL});
inline constexpr Box LANG_CHIP_ON = on_hover(
    {TRANSPARENT, ACCENT_BORDER, 8, 4, 8, theme::PRIMARY, 14}, {.background = theme::MUTED_FILL});
inline constexpr const Box& TRANSLATE_COLUMN = TEXT_PANE;
inline constexpr const Box& TRANSLATE_OUTPUT = TEXT_PANE;
inline constexpr const Box& TRANSLATE_OUTPUT_FAINT = TEXT_PANE_FAINT;
inline constexpr const Box& DIVIDER = RULE;

}  // namespace vestral_desktop::ui::style
