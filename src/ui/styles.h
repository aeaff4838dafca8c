// Named styles of the views: text styles (colour pair, pixel size, weight) and box styles
// (background, border, radius, padding, text colour) with the colour pairs they use. A view names
// a style and applies it in sync(); since every pair is picked at apply time, a theme change
// repaints through the same sync. No view writes a colour or a style sheet of its own.
#pragma once

#include <QString>

#include "ui/theme.h"

class QLabel;
class QWidget;

namespace vestral_desktop::ui::style {

// Colour pairs beyond the palette's roles.
inline constexpr theme::Pair OK_GREEN{theme::hex("#1a8a56"), theme::hex("#34c07f")};
inline constexpr theme::Pair IDLE_GREY{theme::hex("#8a857c"), theme::hex("#7a746b")};
inline constexpr theme::Pair ERROR_ORANGE{theme::hex("#c2410c"), theme::hex("#e8804f")};
inline constexpr theme::Pair TRANSPARENT{0x00000000u, 0x00000000u};
inline constexpr theme::Pair ON_PRIMARY{theme::hex("#ffffff"), theme::hex("#ffffff")};
// The call-to-action fill at 60 % while it waits (a busy button that takes no click).
inline constexpr theme::Pair PRIMARY_DIM{theme::hex("#22417e99"), theme::hex("#4569b899")};
inline constexpr theme::Pair ON_PRIMARY_DIM{theme::hex("#ffffff99"), theme::hex("#ffffff99")};

struct Text {
  theme::Pair colour;
  int px;
  int weight = 400;
};

inline constexpr Text PAGE_TITLE{theme::INK, 30, 700};
inline constexpr Text SECTION_TITLE{theme::INK, 16, 700};
inline constexpr Text ACCOUNT_NAME{theme::INK, 20, 700};
inline constexpr Text BRAND{theme::INK, 14, 700};
inline constexpr Text BODY{theme::INK, 14};
inline constexpr Text BODY_MUTED{theme::MUTED_INK, 14};
inline constexpr Text LINK_MUTED{theme::MUTED_INK, 14, 500};
inline constexpr Text NOTE{theme::MUTED_INK, 12};
inline constexpr Text PILL{theme::PRIMARY_ACTIVE, 12, 500};
inline constexpr Text PILL_MUTED{theme::MUTED_INK, 12, 500};
inline constexpr Text ERROR_NOTE{ERROR_ORANGE, 12};
// The sign-in card: instruction, link and the small muted lines of the code block.
inline constexpr Text LOGIN_TEXT{theme::INK, 14};
inline constexpr Text LOGIN_LINK{theme::PRIMARY_ACTIVE, 14, 500};
inline constexpr Text LOGIN_SMALL{theme::MUTED_INK, 12};

// Font and text colour of a label.
void apply(QLabel* label, const Text& text);

struct Box {
  theme::Pair background = TRANSPARENT;
  theme::Pair border = TRANSPARENT;  // 1 px when not transparent
  int radius = 0;
  int pad_v = 0;
  int pad_h = 0;
  theme::Pair ink = theme::INK;
  int px = 0;  // 0: the box sets no font
  int weight = 400;
  bool left = false;  // text aligned left (buttons)
};

inline constexpr Box SETTINGS_TAB{TRANSPARENT, TRANSPARENT, 8, 8, 12, theme::INK, 14, 400, true};
inline constexpr Box SETTINGS_TAB_ON{theme::ACCENT_TINT,    TRANSPARENT, 8,   8,   12,
                                     theme::PRIMARY_ACTIVE, 14,          600, true};
inline constexpr Box SEGMENT_TRACK{theme::MUTED_FILL, TRANSPARENT, 8};
inline constexpr Box SEGMENT{TRANSPARENT, TRANSPARENT, 6, 4, 10, theme::MUTED_INK, 12};
inline constexpr Box SEGMENT_ON{theme::SURFACE, TRANSPARENT, 6, 4, 10, theme::INK, 12, 600};
inline constexpr Box OUTLINE_BUTTON{theme::SURFACE, theme::HAIRLINE, 8, 8, 16, theme::INK, 14};
inline constexpr Box RESTART_PILL{theme::ACCENT_TINT, TRANSPARENT, 12};
inline constexpr Box DOT_ON{OK_GREEN, TRANSPARENT, 3};
inline constexpr Box DOT_OFF{IDLE_GREY, TRANSPARENT, 3};
inline constexpr Box CLEAR{};
// The sign-in card's code block, its code box and buttons; the account card's sign-out.
inline constexpr Box LOGIN_PANEL{theme::MUTED_FILL, TRANSPARENT, 12, 16, 16};
inline constexpr Box LOGIN_CODE{theme::ACCENT_TINT,    TRANSPARENT, 10, 8, 16,
                                theme::PRIMARY_ACTIVE, 24,          700};
inline constexpr Box CTA_BUTTON{theme::PRIMARY, TRANSPARENT, 12, 11, 16, ON_PRIMARY, 14, 600};
inline constexpr Box CTA_BUTTON_BUSY{PRIMARY_DIM, TRANSPARENT, 12, 11, 16, ON_PRIMARY_DIM, 14, 600};
// The fine-tuning page: step cards, recipe cards and the quiet text links.
inline constexpr Box FT_STEP{
    theme::SURFACE, theme::HAIRLINE, 12, 16, 16, theme::MUTED_INK, 14, 400, true};
inline constexpr Box FT_STEP_CURRENT{
    theme::SURFACE, theme::PRIMARY_HOVER, 12, 16, 16, theme::INK, 14, 700, true};
inline constexpr Box FT_RECIPE_CARD{
    theme::ACCENT_TINT, theme::PRIMARY_HOVER, 12, 20, 20, theme::INK, 14, 400, true};
inline constexpr Box FT_LINK{TRANSPARENT, TRANSPARENT, 0, 2, 2, theme::MUTED_INK, 14, 500};
inline constexpr Box GHOST_BUTTON{theme::SURFACE, theme::HAIRLINE, 11, 8, 20, theme::INK, 14, 700};

// The style sheet of a box for the widget's own class and object name, in the current theme.
QString sheet(const QWidget* widget, const Box& box);
// Sets it, only when it differs (re-polishing on every render would make sync costly).
void apply(QWidget* widget, const Box& box);

}  // namespace vestral_desktop::ui::style
