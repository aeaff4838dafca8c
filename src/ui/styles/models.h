// Styles of the models library: my models and discover, the model menus, the parameters dialog and
// the models folder; built on the kit's boxes, the text scale and the palette in `ui/styles.h`.
#pragma once

#include "ui/styles.h"

namespace vestral_desktop::ui::style {

inline constexpr const Text& MODAL_TITLE = SECTION_TITLE;
inline constexpr const Text& DONE_NOTE = BODY_ACCENT;

// The storage self-check: check markers, check and volume labels, the section heading.
inline constexpr const Text& CHECK_MARK_PENDING = BODY_MUTED_BOLD;
inline constexpr Text CHECK_MARK_OK{OK_GREEN, 14, 700};
inline constexpr Text CHECK_MARK_FAIL{ERROR_ORANGE, 14, 700};
inline constexpr Text CHECK_MARK_OFF{theme::HAIRLINE, 14, 700};
inline constexpr const Text& CHECK_LABEL = BODY_SEMIBOLD;
inline constexpr Text CHECK_LABEL_OFF{theme::MUTED_INK, 14, 600};
inline constexpr const Text& CHECK_HEADING = CAPTION;

inline constexpr Box MODAL_CARD{theme::SURFACE, theme::HAIRLINE, 14};
// Dialog pieces of the models library: links, the close cross, the bordered cancel pill.
// The notice's links in the warm accent, underlined under the pointer.
inline constexpr Box ACCENT_LINK = on_hover(
    {TRANSPARENT, TRANSPARENT, 0, 0, 0, ERROR_ORANGE, 14, 400, true}, {.underlined = true});
// A dialog's close cross: the muted fill and the text colour under the pointer; the notice's
// turns its text only, the parameters dialog's takes the fill only.
inline constexpr Box MODAL_CLOSE =
    on_hover({TRANSPARENT, TRANSPARENT, 8, 4, 8, theme::MUTED_INK, 14},
             {.ink = theme::INK, .background = theme::MUTED_FILL});
inline constexpr Box NOTICE_CLOSE =
    on_hover({TRANSPARENT, TRANSPARENT, 0, 0, 4, theme::MUTED_INK, 16}, {.ink = theme::INK});
inline constexpr Box PARAMS_CLOSE = on_hover(
    {TRANSPARENT, TRANSPARENT, 8, 4, 8, theme::MUTED_INK, 12}, {.background = theme::MUTED_FILL});
inline constexpr Box PILL_CANCEL =
    with_ring(on_hover({theme::SURFACE, theme::HAIRLINE, 11, 8, 16, theme::MUTED_INK, 14, 700},
                       {.border = ERROR_ORANGE, .ink = ERROR_ORANGE}));
inline constexpr Box BUTTON_OFF{TRANSPARENT, theme::HAIRLINE, 11, 8, 12, IDLE_GREY, 14};
// A model card's link: the accent under the pointer.
inline constexpr Box CARD_LINK = on_hover(LINK, {.ink = theme::PRIMARY});

// The import candidates' pills: the row's state in muted text, its source in the foreground.
inline constexpr Box IMPORT_STATE_PILL{theme::MUTED_FILL, TRANSPARENT, 10, 2, 8,
                                       theme::MUTED_INK,  12,          700};
inline constexpr Box IMPORT_SOURCE_PILL{theme::MUTED_FILL, TRANSPARENT, 10, 2, 8,
                                        theme::INK,        12,          700};

// The models library: row controls, tabs, chips, the tier ladder, dropdowns, the pager, model
// rows and family cards, tier tags and fit notes.
inline constexpr Box ROW_SECONDARY =
    with_ring(on_hover({theme::SURFACE, theme::HAIRLINE, 11, 8, 16, theme::INK, 14, 700},
                       {.border = ACCENT_BORDER, .ink = theme::PRIMARY}));
inline constexpr Box ROW_PILL_MUTED{theme::MUTED_FILL, TRANSPARENT, 11, 8, 16,
                                    theme::MUTED_INK,  14,          700};
// The in-use chip's box (its three parts lay out their own padding) and its parts. Under the
// pointer it fills with the accent and its texts turn white: the accent's text on the lighter
// hover blue would be hard to read.
inline constexpr Box IN_USE_CHIP =
    on_hover({theme::ACCENT_TINT, TRANSPARENT, 11}, {.background = theme::PRIMARY});
// The parts sit inside a styled button, whose sheet would pass its own colour to a palette:
// they carry sheets of their own, and the chip gives them their hover looks itself.
inline constexpr Box IN_USE_DOT{TRANSPARENT, TRANSPARENT, 0, 0, 0, OK_GREEN, 12};
inline constexpr Box IN_USE_LABEL{TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::PRIMARY, 14, 700};
inline constexpr Box IN_USE_MARK{TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::PRIMARY, 12};
inline constexpr Box IN_USE_LABEL_HOVER{TRANSPARENT, TRANSPARENT, 0, 0, 0, ON_PRIMARY, 14, 700};
inline constexpr Box IN_USE_MARK_HOVER{TRANSPARENT, TRANSPARENT, 0, 0, 0, ON_PRIMARY, 12};
// The model parameters dialog: group headings and rules, source tags, choice triggers, inputs,
// the reset links.
inline constexpr const Text& PARAMS_GROUP = MUTED_STATUS;
inline constexpr const Box& PARAMS_RULE = RULE;
inline constexpr Text PARAMS_TAG_USER{ACCENT_BORDER, 12};
inline constexpr const Text& PARAMS_TAG_FACTORY = NOTE;
inline constexpr const Text& PARAMS_TAG_AUTO = FAINT_NOTE;
inline constexpr Box PARAMS_SELECT =
    with_ring(on_hover({theme::SURFACE, theme::HAIRLINE, 7, 5, 9, theme::INK, 14, 400, true},
                       {.border = ACCENT_BORDER}));
inline constexpr Box PARAMS_SELECT_OPEN =
    with_ring({theme::SURFACE, ACCENT_BORDER, 7, 5, 9, theme::INK, 14, 400, true});
inline constexpr Box PARAMS_INPUT{theme::SURFACE, theme::HAIRLINE, 4, 4, 8, theme::INK, 14};
inline constexpr Box PARAMS_RESET =
    on_hover({TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::MUTED_INK, 14, 400}, {.ink = ERROR_ORANGE});
// Reset all at 80 % opacity under the pointer.
inline constexpr Box PARAMS_RESET_ALL =
    on_hover({TRANSPARENT, TRANSPARENT, 0, 0, 0, ERROR_ORANGE, 14, 400, true},
             {.ink = theme::Pair{theme::hex("#c2410ccc"), theme::hex("#e8804fcc")}});
// The speech switches' On and Off pills inside their track.
inline constexpr const Box& PARAMS_PILL = SEGMENT_WIDE;
inline constexpr Box PARAMS_PILL_ON{theme::SURFACE, TRANSPARENT, 6, 4, 12, theme::INK, 14, 500};
// The model row menus: the "⋯" trigger, the popup frame and its rows.
inline constexpr Box MENU_TRIGGER =
    on_hover({theme::SURFACE, theme::HAIRLINE, 11, 8, 12, theme::MUTED_INK, 14, 700},
             {.border = ACCENT_BORDER});
inline constexpr const Box& MENU_FRAME = CAP_PICKER_PANEL;
inline constexpr const Box& MENU_ITEM = CAP_PICKER_ROW;
// A default slot of the set-default submenu, under its trigger row (24 px in).
inline constexpr Box MENU_SLOT_ITEM = with_indent(MENU_ITEM, 12);
// The slot row the model already fills: its label and the "✓" at its end in the accent.
inline constexpr const Text& MENU_SLOT_CURRENT = BODY_ACCENT;
inline constexpr const Text& MENU_SLOT_CHECK = NOTE_ACCENT;
inline constexpr Box MENU_ITEM_DANGER =
    on_hover({TRANSPARENT, TRANSPARENT, 8, 8, 12, ERROR_ORANGE, 14, 400, true},
             {.background = theme::MUTED_FILL});
inline constexpr Box MENU_ITEM_MUTED =
    on_hover({TRANSPARENT, TRANSPARENT, 8, 8, 12, theme::MUTED_INK, 14, 400, true},
             {.background = theme::MUTED_FILL});
// A muted row that takes no click (an action not open to this model): no hover, no hand.
inline constexpr Box MENU_ITEM_STILL{TRANSPARENT,      TRANSPARENT, 8,   8,   12,
                                     theme::MUTED_INK, 14,          400, true};
inline constexpr Box MENU_ITEM_ACCENT =
    on_hover({TRANSPARENT, TRANSPARENT, 8, 8, 12, theme::PRIMARY_ACTIVE, 14, 400, true},
             {.background = theme::MUTED_FILL});
// The capability editor's current row, in the deep accent, and its "✓" (0.75 rem) at the far end.
inline constexpr const Box& CAP_EDIT_CURRENT = CAP_PICKER_ROW_ON;
inline constexpr const Box& CAP_EDIT_MARK = IN_USE_MARK;
inline constexpr Box MENU_CONFIRM{TRANSPARENT, TRANSPARENT, 0, 0, 0, ERROR_ORANGE, 14, 700, true};
inline constexpr Box MENU_CANCEL = on_hover(
    {TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::MUTED_INK, 14, 400, true}, {.ink = theme::INK});
// The my-models tabs: the shown one in the accent colour over a 2 px accent rule, the others
// muted (primary while hovered) over a transparent one, all on the bar's 1 px line.
inline constexpr Box MODELS_TAB = with_underline(
    on_hover({TRANSPARENT, TRANSPARENT, 0, 4, 0, theme::MUTED_INK, 14, 600}, {.ink = theme::INK}),
    2);
inline constexpr Box MODELS_TAB_ON =
    with_underline({TRANSPARENT, theme::PRIMARY, 0, 4, 0, theme::PRIMARY, 14, 600}, 2);
inline constexpr Box MODELS_TAB_BAR = with_underline({TRANSPARENT, theme::HAIRLINE}, 1);
inline constexpr Box FACET_CHIP = with_ring(
    on_hover({TRANSPARENT, theme::HAIRLINE, 8, 4, 12, theme::MUTED_INK, 14}, {.ink = theme::INK}));
inline constexpr Box FACET_CHIP_ON =
    with_ring({theme::ACCENT_TINT, TRANSPARENT, 8, 4, 12, theme::PRIMARY, 14, 600});
inline constexpr Box FACET_TRIGGER = on_hover(
    {TRANSPARENT, theme::HAIRLINE, 8, 4, 12, theme::MUTED_INK, 14}, {.border = ACCENT_BORDER});
inline constexpr Box FACET_TRIGGER_ON = on_hover(
    {TRANSPARENT, theme::HAIRLINE, 8, 4, 12, theme::PRIMARY, 14, 600}, {.border = ACCENT_BORDER});
// A discover dropdown's floating panel (its layout holds the 0.5 rem padding) and its items.
inline constexpr const Box& FACET_PANEL = LAID_OUT_CARD;
inline constexpr Box FACET_ITEM =
    with_ring(on_hover({TRANSPARENT, TRANSPARENT, 8, 8, 12, theme::INK, 14, 400, true},
                       {.background = theme::MUTED_FILL}));
inline constexpr Box FACET_ITEM_ON =
    with_ring(on_hover({TRANSPARENT, TRANSPARENT, 8, 8, 12, theme::PRIMARY, 14, 600, true},
                       {.background = theme::MUTED_FILL}));
// The tier ladder's segments, 3 px above and below; the chosen one casts the segment shadow.
inline constexpr Box LADDER_SEG{TRANSPARENT, TRANSPARENT, 6, 3, 12, theme::MUTED_INK, 14};
inline constexpr Box LADDER_SEG_ON{theme::SURFACE, TRANSPARENT, 6, 3, 12, theme::INK, 14, 600};
// The page's switch between the user's models and the catalog: both segments in the heavier
// weight, the one not shown muted (the text colour under the pointer); the shown one casts the
// segment shadow.
inline constexpr Box MODELS_SIDE =
    on_hover({TRANSPARENT, TRANSPARENT, 6, 4, 16, theme::MUTED_INK, 14, 600}, {.ink = theme::INK});
inline constexpr Box MODELS_SIDE_ON{theme::SURFACE, TRANSPARENT, 6, 4, 16, theme::INK, 14, 600};
inline constexpr Box FACET_TOGGLE{TRANSPARENT, TRANSPARENT, 0, 4, 0, theme::MUTED_INK, 14};
inline constexpr Box FACET_TOGGLE_ON{TRANSPARENT, TRANSPARENT, 0, 4, 0, theme::PRIMARY, 14};
// A pager button; one that leads nowhere is disabled: muted text at half opacity, no hover.
inline constexpr Box PAGER_NAV =
    when_disabled(on_hover({TRANSPARENT, TRANSPARENT, 6, 4, 8, theme::INK, 14},
                           {.background = theme::MUTED_FILL}),
                  {.ink = theme::Pair{theme::hex("#5f5b5380"), theme::hex("#a29d9480")}});
inline constexpr Box PAGER_NUM =
    on_hover({TRANSPARENT, TRANSPARENT, 6, 4, 8, theme::MUTED_INK, 14}, {.ink = theme::INK});
inline constexpr Box PAGER_NUM_ON{theme::ACCENT_TINT, TRANSPARENT, 6,  4, 8,
                                  theme::PRIMARY,     14,          600};
inline constexpr Box MODEL_ROW{theme::SURFACE, theme::HAIRLINE, 12, 12, 16};
// A discover family card's variant rows (the card is `LAID_OUT_CARD`): their layouts hold the
// padding, which differs between the sides, so the boxes add none.
inline constexpr Box VARIANT_ROW{theme::SURFACE, TRANSPARENT, 9};
inline constexpr Box VARIANT_ROW_ON{theme::ACCENT_TINT, TRANSPARENT, 9};
inline constexpr Box CAP_TAG =
    on_hover({TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::PRIMARY, 12, 600, true},
             {.ink = theme::PRIMARY_HOVER});
// The model id copier at 82 % opacity under the pointer.
inline constexpr Box ID_COPY =
    on_hover({TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::MUTED_INK, 12, 400, true},
             {.ink = theme::Pair{theme::hex("#5f5b53d1"), theme::hex("#a29d94d1")}});
inline constexpr Box ID_COPY_DONE =
    on_hover({TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::PRIMARY, 12, 400, true},
             {.ink = theme::Pair{theme::hex("#22417ed1"), theme::hex("#4569b8d1")}});
// A card's fold toggle and a count row that unfolds: muted, the text colour under the pointer; a
// count row with nothing to unfold stays still.
inline constexpr const Box& COUNT_ROW = SMALL_LINK;
inline constexpr Box TIER_ENTRY{TRANSPARENT, OK_GREEN, 6, 1, 6, OK_GREEN, 12, 600};
inline constexpr Box TIER_MAIN{TRANSPARENT, WARN_AMBER, 6, 1, 6, WARN_AMBER, 12, 600};
inline constexpr Box TIER_HIGH{TRANSPARENT, theme::PRIMARY, 6, 1, 6, theme::PRIMARY, 12, 600};
inline constexpr Box TIER_FLAGSHIP{TRANSPARENT, CAUTION_AMBER, 6, 1, 6, CAUTION_AMBER, 12, 600};
inline constexpr Box RECOMMENDED_TAG{TRANSPARENT, RECOMMENDED_RED, 6,  1,
                                     6,           RECOMMENDED_RED, 12, 600};
inline constexpr Box SKILL_TAG{TRANSPARENT, theme::HAIRLINE, 6, 1, 6, theme::MUTED_INK, 12};
inline constexpr Box DEFAULT_MARK{theme::ACCENT_TINT, TRANSPARENT, 6,  2, 7,
                                  theme::PRIMARY,     12,          600};
// The import panel's outlined buttons: the accent border and text under the pointer.
inline constexpr Box IMPORT_OUTLINE =
    with_ring(on_hover({theme::SURFACE, theme::HAIRLINE, 11, 8, 12, theme::INK, 14},
                       {.border = ACCENT_BORDER, .ink = theme::PRIMARY}));
// The models page's import button: the accent border and text under the pointer.
inline constexpr Box IMPORT_OPEN =
    with_ring(on_hover({theme::SURFACE, theme::HAIRLINE, 9, 6, 12, theme::INK, 14},
                       {.border = ACCENT_BORDER, .ink = theme::PRIMARY}));
// The import dialog's quiet bordered buttons (set all aside, cancel the run) and its cancel link:
// muted text that turns to the foreground under the pointer.
inline constexpr Box IMPORT_QUIET_BUTTON = with_ring(
    on_hover({TRANSPARENT, theme::HAIRLINE, 11, 8, 12, theme::MUTED_INK, 14}, {.ink = theme::INK}));
inline constexpr const Box& IMPORT_QUIET_LINK = MENU_CANCEL;
inline constexpr const Text& MODEL_NAME = BODY_BOLD;
inline constexpr const Text& ROW_NAME = BODY_SEMIBOLD;
inline constexpr Text FIT_WARN{WARN_AMBER, 12, 600};
// A warning hint line of the parameters dialog: plain small text in amber.
inline constexpr Text PARAMS_HINT_WARN{WARN_AMBER, 12};
inline constexpr Text FIT_BAD{ERROR_ORANGE, 12, 600};
inline constexpr const Text& EMPTY_TITLE = DIALOG_TITLE;
inline constexpr const Text& QUERY_ERROR = WARN_BODY;

}  // namespace vestral_desktop::ui::style
