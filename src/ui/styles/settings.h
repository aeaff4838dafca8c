// Styles of the settings pages, the engine page, the account card and the integrations page; built
// on the kit's boxes, the text scale and the palette in `ui/styles.h`.
#pragma once

#include "ui/styles.h"

namespace vestral_desktop::ui::style {

inline constexpr Text ACCOUNT_NAME{theme::INK, 20, 700};
// The engine page: the resident card's title and row labels, its pinned note, the idle hint.
inline constexpr const Text& CARD_TITLE = BODY_BOLD;
inline constexpr const Text& PINNED_NOTE = FAINT_NOTE;
inline constexpr Text SPHERE_WORD{SPHERE_INK, 24, 700};
inline constexpr Text SPHERE_LINE{SPHERE_INK_SOFT, 12};
inline constexpr const Text& SETTINGS_SECTION = BODY_MUTED_BOLD;
inline constexpr const Text& ABOUT_NAME = SECTION_TITLE;
// The About card's tagline and its built-by line.
inline constexpr Text ABOUT_TAGLINE{theme::MUTED_INK, 12.5};
inline constexpr Text ABOUT_BUILT_BY{IDLE_GREY, 11.5};
// The middle dot between the About card's links.
inline constexpr const Text& ABOUT_DOT = BODY_FAINT;
// The sign-in card: instruction, link and the small muted lines of the code block.
inline constexpr const Text& LOGIN_TEXT = BODY;

inline constexpr const Text& LOGIN_SMALL = NOTE;

// The settings tabs: the shown one on the muted fill in strong text, the others muted, turning to
// the text colour under the pointer; each takes the focus ring.
inline constexpr Box SETTINGS_TAB = with_ring(on_hover(
    {TRANSPARENT, TRANSPARENT, 8, 8, 12, theme::MUTED_INK, 14, 400, true}, {.ink = theme::INK}));
inline constexpr Box SETTINGS_TAB_ON =
    with_ring({theme::MUTED_FILL, TRANSPARENT, 8, 8, 12, theme::INK, 14, 700, true});
// The settings segments: a segment not chosen turns to the text colour under the pointer; every
// segment takes the focus ring.
inline constexpr Box SETTINGS_SEGMENT = with_ring(on_hover(SEGMENT, {.ink = theme::INK}));
inline constexpr Box SETTINGS_SEGMENT_ON = with_ring(SEGMENT_ON);
// The engine page: the stop button, the stale note and its restart button, the CUDA card and the
// resident card's buttons.
inline constexpr Box ENGINE_STOP = with_ring(on_hover(
    {theme::SURFACE, theme::HAIRLINE, 11, 8, 16, ERROR_ORANGE, 14, 700}, {.border = ERROR_ORANGE}));
inline constexpr Box CUDA_CARD{theme::MUTED_FILL, theme::PRIMARY, 12, 16, 16};
inline constexpr Box STALE_RESTART = with_ring(on_hover(
    {theme::SURFACE, theme::HAIRLINE, 9, 5, 12, theme::INK, 12, 700}, {.border = theme::INK}));
inline constexpr Box RES_BUTTON = with_ring(on_hover(
    {theme::SURFACE, theme::HAIRLINE, 8, 4, 12, theme::INK, 12, 500}, {.border = ACCENT_BORDER}));
inline constexpr Box DIALOG_BUTTON = dialog_button(theme::INK);
inline constexpr Box DIALOG_BUTTON_ACCENT = dialog_button(theme::PRIMARY_ACTIVE);
inline constexpr Box DIALOG_BUTTON_WARN = dialog_button(ERROR_ORANGE);
inline constexpr Box DIALOG_BUTTON_MUTED = dialog_button(theme::MUTED_INK);
inline constexpr Box COPY_PILL = pill_button(theme::HAIRLINE, theme::INK);
inline constexpr Box COPY_PILL_ON = pill_button(ACCENT_BORDER, theme::PRIMARY);
inline constexpr Box PILL_BUTTON_ACCENT = pill_button(theme::HAIRLINE, theme::PRIMARY_ACTIVE);
inline constexpr Box PILL_BUTTON_WARN = pill_button(theme::HAIRLINE, ERROR_ORANGE);
inline constexpr Box LINK_BUTTON{TRANSPARENT,      TRANSPARENT, 0,   0,   0,
                                 theme::MUTED_INK, 12,          500, true};
inline constexpr Box LINK_BUTTON_ACCENT{TRANSPARENT,           TRANSPARENT, 0,   0,   0,
                                        theme::PRIMARY_ACTIVE, 12,          500, true};
inline constexpr Box TOGGLE_BUTTON{TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::INK, 16, 700, true};
inline constexpr Box LINK_PLAIN = with_ring(on_hover(
    {TRANSPARENT, TRANSPARENT, 4, 0, 0, theme::MUTED_INK, 14, 500, true}, {.ink = theme::INK}));
// The experimental rows' links: accent or muted, without a hover look.
inline constexpr Box LINK_QUIET =
    with_ring({TRANSPARENT, TRANSPARENT, 4, 0, 0, theme::MUTED_INK, 14, 500, true});
inline constexpr Box FAINT_LINK = with_ring(
    on_hover({TRANSPARENT, TRANSPARENT, 4, 0, 0, IDLE_GREY, 12, 400, true}, {.ink = theme::INK}));
inline constexpr Box SETTINGS_SEGMENT_WIDE = with_ring(SEGMENT_WIDE_HOVER);
inline constexpr Box SETTINGS_SEGMENT_WIDE_ON = with_ring(SEGMENT_WIDE_ON);
// A pick list's button and rows: the accent border on the button and the muted fill on a row
// under the pointer; each takes the focus ring.
inline constexpr Box PICKER =
    with_ring(on_hover({theme::SURFACE, theme::HAIRLINE, 8, 4, 12, theme::INK, 14, 400, true},
                       {.border = ACCENT_BORDER}));
inline constexpr Box PICKER_OPEN =
    with_ring(on_hover({theme::SURFACE, ACCENT_BORDER, 8, 4, 12, theme::INK, 14, 400, true},
                       {.border = ACCENT_BORDER}));
inline constexpr Box WARNING_BOX{theme::MUTED_FILL, TRANSPARENT, 10, 12, 12};
inline constexpr Box PORT_BOX{theme::SURFACE, theme::HAIRLINE, 7, 4, 8, theme::INK, 14};
// The sign-in card's code block, its code box and buttons; the account card's sign-out.
inline constexpr Box LOGIN_PANEL{theme::MUTED_FILL, TRANSPARENT, 12, 16, 16};
inline constexpr Box LOGIN_CODE{theme::ACCENT_TINT,    TRANSPARENT, 10, 8, 16,
                                theme::PRIMARY_ACTIVE, 24,          700};
// The sign-in address: the accent under the pointer.
inline constexpr Box LOGIN_LINK = on_hover(
    {TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::PRIMARY_ACTIVE, 14, 500}, {.ink = theme::PRIMARY});
inline constexpr Box CTA_BUTTON{theme::PRIMARY, TRANSPARENT, 12, 11, 16, ON_PRIMARY, 14, 600};
inline constexpr Box GHOST_BUTTON = with_ring(on_hover(
    {theme::SURFACE, theme::HAIRLINE, 11, 8, 20, theme::INK, 14, 700}, {.border = ACCENT_BORDER}));

}  // namespace vestral_desktop::ui::style
