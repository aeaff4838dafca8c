// Styles of the conversation pages, the history list, knowledge bases, search and chat with
// knowledge bases; built on the kit's boxes, the text scale and the palette in `ui/styles.h`.
#pragma once

#include "ui/styles.h"

namespace vestral_desktop::ui::style {

// The conversation pages: notes under answers, the cut-off warning, bubbles, reasoning headers,
// citation lists and the history list's rows.
inline constexpr const Text& CONVO_EMPTY = BODY_FAINT;
inline constexpr Box CONVO_INPUT{
    theme::SURFACE, theme::HAIRLINE, 12, 6, 10, theme::INK, 14, 400, true};
inline constexpr const Text& CONVO_NOTE = NOTE;
inline constexpr const Text& CONVO_WARN = ERROR_NOTE;
// The asker's bubble: the label paints the gradient under its white text.
inline constexpr Box USER_BUBBLE{TRANSPARENT, TRANSPARENT, 12, 8, 16, ON_PRIMARY, 14};
inline constexpr Text USER_BUBBLE_TEXT{ON_PRIMARY, 14};
inline constexpr Box ANSWER_BOX{theme::MUTED_FILL, TRANSPARENT, 12, 8, 16, theme::INK, 14};
inline constexpr Box THINK_BODY =
    with_left_rule({TRANSPARENT, ACCENT_BORDER, 0, 0, 0, IDLE_GREY, 12}, 2);
inline constexpr const Text& THINK_TEXT = FAINT_NOTE;
// The copy and save actions under a message; the copy turns to the accent while it says copied.
inline constexpr Box MSG_ACTION =
    on_hover({TRANSPARENT, TRANSPARENT, 6, 2, 8, IDLE_GREY, 12}, {.ink = theme::PRIMARY});
inline constexpr Box MSG_ACTION_ON{TRANSPARENT, TRANSPARENT, 6, 2, 8, theme::PRIMARY, 12};
// The reasoning header: a faint arrow beside a bold muted label, on the surface under the pointer.
inline constexpr Box THINK_HEADER = on_hover(
    {TRANSPARENT, TRANSPARENT, 8, 3, 8, IDLE_GREY, 12, 400, true}, {.background = theme::SURFACE});
inline constexpr const Text& THINK_ARROW = FAINT_NOTE;
inline constexpr const Text& THINK_LABEL = CAPTION;
// The citation header: only one that opens a list turns to the accent under the pointer.
inline constexpr const Box& CITE_HEADER_STILL = COUNT_ROW_STILL;
inline constexpr const Box& CITE_HEADER = RESTORE_LINK;
inline constexpr Box CITE_CARD_LIT{theme::ACCENT_TINT, theme::PRIMARY, 6};
inline constexpr Box CITE_LINK =
    with_ring(on_hover({TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::PRIMARY_ACTIVE, 12, 700, true},
                       {.ink = theme::PRIMARY}));
inline constexpr Box CITE_OPEN =
    on_hover({TRANSPARENT, TRANSPARENT, 0, 0, 0, IDLE_GREY, 12}, {.ink = theme::PRIMARY});
inline constexpr Box CONVO_EXPORT_BTN = on_hover(
    {theme::SURFACE, theme::HAIRLINE, 9, 5, 12, theme::MUTED_INK, 12}, {.border = ACCENT_BORDER});
// The history list: rows and the more row on the muted fill under the pointer, a row's export
// glyph turning to the accent and its delete glyph to the warm accent.
inline constexpr Box HISTORY_ROW =
    with_ring(on_hover({TRANSPARENT, TRANSPARENT, 7, 8, 12, theme::INK, 14, 400, true},
                       {.background = theme::MUTED_FILL}));
inline constexpr Box HISTORY_EXPORT = on_hover(HISTORY_GLYPH, {.ink = theme::PRIMARY});
inline constexpr Box HISTORY_EXPORT_FAILED =
    on_hover({TRANSPARENT, TRANSPARENT, 0, 0, 4, ERROR_ORANGE, 12}, {.ink = theme::PRIMARY});
inline constexpr Box HISTORY_DELETE = on_hover(HISTORY_GLYPH, {.ink = ERROR_ORANGE});
inline constexpr Box HISTORY_MORE =
    on_hover({TRANSPARENT, TRANSPARENT, 7, 8, 12, theme::MUTED_INK, 12, 400, true},
             {.background = theme::MUTED_FILL});
// Knowledge bases and search: rows, ghost buttons, scope chips, hits and the confirm card.
inline constexpr Box KB_ROW{TRANSPARENT, theme::HAIRLINE, 11, 12, 16};
inline constexpr Box KB_GHOST = on_hover(
    {TRANSPARENT, theme::HAIRLINE, 9, 6, 12, theme::INK, 12, 700}, {.border = ACCENT_BORDER});
inline constexpr Box KB_CHIP{theme::MUTED_FILL, theme::HAIRLINE, 8, 4, 12, theme::MUTED_INK, 12};
inline constexpr Box KB_CHIP_ON{
    theme::ACCENT_TINT, ACCENT_BORDER, 8, 4, 12, theme::PRIMARY_ACTIVE, 12};
inline constexpr Box KB_HIT =
    on_hover({TRANSPARENT, theme::HAIRLINE, 11, 12, 16}, {.border = ACCENT_BORDER});
inline constexpr Box KB_KW_BADGE{theme::MUTED_FILL, TRANSPARENT, 5, 0, 6, theme::MUTED_INK, 12};
inline constexpr const Box& KB_CONFIRM = STALE_NOTE;
inline constexpr Box KB_CONFIRM_WARN{theme::MUTED_FILL, ERROR_ORANGE, 12, 16, 16};
inline constexpr const Box& KB_DIVIDER = RULE;
inline constexpr const Text& KB_NAME = BODY_BOLD;
inline constexpr const Text& KB_CHIP_TEXT = NOTE;
inline constexpr const Text& KB_CHIP_TEXT_ON = NOTE_ACTIVE;
inline constexpr const Text& KB_ACCENT = NOTE_ACTIVE;
inline constexpr const Text& KB_PERCENT = NOTE_ACTIVE_BOLD;
inline constexpr const Text& KB_SMALL_MUTED = BODY_MUTED;
inline constexpr const Text& KB_SMALL_FAINT = BODY_FAINT;
// Attached media: the square thumbnail frame, its remove badge and the attach button.
inline constexpr Box THUMB_FRAME{theme::MUTED_FILL, theme::HAIRLINE, 8, 4, 4};
inline constexpr Box THUMB_BADGE =
    on_hover(Box{theme::SURFACE, theme::HAIRLINE, 9, 0, 0, theme::MUTED_INK, 12},
             Hover{{}, ERROR_ORANGE, {}});
inline constexpr Box VISION_PICK =
    on_hover(Box{theme::SURFACE, theme::HAIRLINE, 11, 8, 12, theme::INK, 14, 700},
             Hover{theme::PRIMARY, {}, {}});

// Chat with knowledge bases: the picker's chips (its own chip bold, accent while a choice is
// active), the summary switch, the option pills, the digest panel and its lines.
inline constexpr Box CHAT_KB_CHIP = on_hover(
    {theme::SURFACE, theme::HAIRLINE, 12, 4, 10, theme::INK, 12}, {.border = ACCENT_BORDER});
inline constexpr Box CHAT_KB_PICK = on_hover(
    {theme::SURFACE, theme::HAIRLINE, 12, 4, 10, theme::INK, 12, 700}, {.border = ACCENT_BORDER});
inline constexpr Box CHAT_KB_PICK_ON = on_hover(
    {theme::SURFACE, ACCENT_BORDER, 12, 4, 10, theme::PRIMARY, 12, 700}, {.border = ACCENT_BORDER});
inline constexpr Box CHAT_KB_SWITCH{TRANSPARENT, TRANSPARENT, 0, 4, 4, theme::MUTED_INK, 12};
inline constexpr Box CHAT_KB_SWITCH_ON{TRANSPARENT, TRANSPARENT, 0, 4, 4, theme::PRIMARY, 12};
inline constexpr Box CHAT_KB_OPTION = on_hover(
    {theme::MUTED_FILL, TRANSPARENT, 12, 4, 10, theme::INK, 12}, {.border = ACCENT_BORDER});
inline constexpr Box CHAT_KB_OPTION_ON =
    on_hover({theme::ACCENT_TINT, TRANSPARENT, 12, 4, 10, theme::PRIMARY_ACTIVE, 12, 700},
             {.border = ACCENT_BORDER});
inline constexpr Box CHAT_KB_PANEL{theme::SURFACE, theme::HAIRLINE, 9};
inline constexpr const Box& CHAT_KB_RULE = RULE;
inline constexpr const Text& CHAT_KB_MUTED = NOTE;
inline constexpr const Text& CHAT_KB_FAINT = FAINT_NOTE;
inline constexpr const Text& CHAT_KB_WARN = CAUTION_NOTE;
inline constexpr const Text& CHAT_KB_PATH = NOTE_ACTIVE_BOLD;
inline constexpr Text CHAT_KB_TITLE{theme::INK, 12, 700};

}  // namespace vestral_desktop::ui::style
