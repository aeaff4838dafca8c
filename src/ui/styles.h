// The kit's styles: what a box style is (background, border, radius, padding, text colour and
// their looks in each state) and the text and box styles that more than one family of views
// uses. A family's own styles are in `ui/styles/<family>.h`; text styles are roles of the scale
// in `ui/styles/text_scale.h` under a name of their own (a reference) or a look of their own, and
// every colour is the palette's (`ui/styles/palette.h`). A view names a style and applies it in
// sync(); since every pair is picked at apply time, a theme change repaints through the same sync.
// No view writes a colour or a style sheet of its own. Two text styles that look the same are one:
// a second name is a reference to the first.
#pragma once

#include <QString>
#include <optional>

#include "ui/styles/palette.h"
#include "ui/styles/text_scale.h"
#include "ui/theme.h"

class QAbstractButton;
class QFont;
class QLabel;
class QWidget;

namespace vestral_desktop::ui {
class Caret;
}  // namespace vestral_desktop::ui

namespace vestral_desktop::ui::style {

inline constexpr const Text& BRAND = BODY_BOLD;
inline constexpr Text LINK_MUTED{theme::MUTED_INK, 14, 500};
inline constexpr const Text& PILL = LINK_ACCENT;
inline constexpr const Text& PILL_MUTED = MUTED_STATUS;
inline constexpr Text OK_NOTE{OK_GREEN, 12, 500};
inline constexpr Text WARN_STATUS{ERROR_ORANGE, 12, 500};
inline constexpr Text NOTE_INK{theme::INK, 12};

// What a box changes in one of its states; an absent member stays as it is at rest.
struct Look {
  std::optional<theme::Pair> border;
  std::optional<theme::Pair> ink;
  std::optional<theme::Pair> background;
  bool underlined = false;  // the text underlined (links)
  constexpr bool empty() const { return !border && !ink && !background && !underlined; }
  constexpr bool operator==(const Look&) const = default;
};
using Hover = Look;

// A box states its looks at rest, under the pointer, while pressed, while disabled and under
// keyboard focus; every widget styled with it gets them all, in the current theme.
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
  Look hover{};
  // When set, the border is only a bottom rule this many px thick (tab cells and tab bars); a
  // transparent one still takes its room, so shown and other tabs line up.
  int underline = 0;
  Look pressed{};
  // Colours of its own while disabled; when empty, the look at rest at half opacity. A disabled
  // widget never takes the hover or pressed look.
  Look disabled{};
  // A 2 px ring in the focus colour while the widget holds focus that came from the keyboard.
  bool ring = false;
  // Room added on the left of the padding: a row set under the row it belongs to.
  int indent = 0;
  // When set, the border is only a rule on the left this many px thick (a quoted block).
  int left_rule = 0;

  // A box that answers the pointer: the pointing hand over it.
  constexpr bool clickable() const { return !hover.empty() || !pressed.empty() || ring; }
  constexpr bool operator==(const Box&) const = default;
};

constexpr Box with_indent(Box box, int px) {
  box.indent = px;
  return box;
}

constexpr Box with_underline(Box box, int px) {
  box.underline = px;
  return box;
}

constexpr Box with_left_rule(Box box, int px) {
  box.left_rule = px;
  return box;
}

constexpr Box on_hover(Box box, Look hover) {
  box.hover = hover;
  return box;
}

constexpr Box on_press(Box box, Look pressed) {
  box.pressed = pressed;
  return box;
}

constexpr Box when_disabled(Box box, Look disabled) {
  box.disabled = disabled;
  return box;
}

constexpr Box with_ring(Box box) {
  box.ring = true;
  return box;
}

// A colour at half its opacity.
constexpr theme::Pair faded(theme::Pair pair) {
  auto half = [](QRgb c) { return (c & 0x00ffffffu) | (((c >> 24) / 2) << 24); };
  return {half(pair.light), half(pair.dark)};
}

// `ink` at half strength over an opaque `under`, as one opaque colour: text drawn in a
// translucent colour comes out fainter than half.
constexpr theme::Pair halfway(theme::Pair ink, theme::Pair under) {
  auto mix = [](QRgb a, QRgb b) {
    QRgb out = 0xff000000u;
    for (int shift : {0, 8, 16})
      out |= ((((a >> shift) & 0xffu) + ((b >> shift) & 0xffu)) / 2) << shift;
    return out;
  };
  return {mix(ink.light, under.light), mix(ink.dark, under.dark)};
}

// While disabled: the box at half opacity, its text in `ink` instead of its own colour. A box on
// a background of its own (opaque in both themes) draws its text in the mixed colour.
constexpr Box dimmed_to(Box box, theme::Pair ink) {
  const bool opaque = (box.background.light >> 24) == 0xffu && (box.background.dark >> 24) == 0xffu;
  return when_disabled(box, {.border = faded(box.border),
                             .ink = opaque ? halfway(ink, box.background) : faded(ink),
                             .background = faded(box.background)});
}

inline constexpr Box SEGMENT_TRACK{theme::MUTED_FILL, TRANSPARENT, 8};
// The compact segments (engine and storage tabs): 3 px above and below, 8 px at the sides.
inline constexpr Box SEGMENT{TRANSPARENT, TRANSPARENT, 6, 3, 8, theme::MUTED_INK, 12};
inline constexpr Box SEGMENT_ON{theme::SURFACE, TRANSPARENT, 6, 3, 8, theme::INK, 12, 600};
inline constexpr Box RESTART_PILL{theme::ACCENT_TINT, TRANSPARENT, 12};
inline constexpr Box DOT_ON{OK_GREEN, TRANSPARENT, 3};
inline constexpr Box DOT_OFF{IDLE_GREY, TRANSPARENT, 3};
inline constexpr Box CLEAR{};
// The box of a call-to-action button in a row (the engine's start, a model's download): the
// padding and radius of the outlined buttons beside it; ui::cta paints the gradient and text.
inline constexpr Box ROW_CTA{TRANSPARENT, TRANSPARENT, 11, 8, 16, ON_PRIMARY, 14, 700};
// The call-to-action button of the feature pages: wider sides than the outlined buttons.
inline constexpr Box PRIMARY_BTN{TRANSPARENT, TRANSPARENT, 11, 8, 20, ON_PRIMARY, 14, 700};
// A thin horizontal rule between result blocks.
inline constexpr Box RULE{theme::HAIRLINE};
inline constexpr Box SMALL_LINK = on_hover(
    {TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::MUTED_INK, 12, 400, true}, {.ink = theme::INK});
// The speed test dialog's buttons: one shape, the text colour tells their weight; under the
// pointer the border takes the text colour.
constexpr Box dialog_button(theme::Pair ink) {
  return on_hover({theme::SURFACE, theme::HAIRLINE, 11, 8, 16, ink, 14, 600}, {.border = ink});
}
// Copy pills and the small pill buttons beside them: the accent border under the pointer.
constexpr Box pill_button(theme::Pair border, theme::Pair ink) {
  return on_hover({theme::SURFACE, border, 9, 6, 12, ink, 12, 700}, {.border = ACCENT_BORDER});
}
// Text buttons of the settings rows: accent links, muted links turning to the text colour under
// the pointer, their small forms and the faint dismiss and version links; each takes the focus
// ring.
inline constexpr Box LINK =
    with_ring({TRANSPARENT, TRANSPARENT, 4, 0, 0, theme::PRIMARY_ACTIVE, 14, 500, true});
inline constexpr Box LINK_SMALL =
    with_ring({TRANSPARENT, TRANSPARENT, 4, 0, 0, theme::PRIMARY_ACTIVE, 12, 500, true});
inline constexpr Box LINK_SMALL_PLAIN = with_ring(on_hover(
    {TRANSPARENT, TRANSPARENT, 4, 0, 0, theme::MUTED_INK, 12, 500, true}, {.ink = theme::INK}));
inline constexpr Box SEGMENT_WIDE{TRANSPARENT, TRANSPARENT, 6, 4, 12, theme::MUTED_INK, 14};
inline constexpr Box SEGMENT_WIDE_ON{theme::SURFACE, TRANSPARENT, 6, 4, 12, theme::INK, 14, 600};
// A wide segment not chosen that turns to the text colour under the pointer (the models page's
// view switch), and the settings form that also takes the focus ring.
inline constexpr Box SEGMENT_WIDE_HOVER = on_hover(SEGMENT_WIDE, {.ink = theme::INK});
inline constexpr Box PICKER_LIST{theme::SURFACE, theme::HAIRLINE, 10, 4, 4};
inline constexpr Box PICKER_ROW =
    with_ring(on_hover({TRANSPARENT, TRANSPARENT, 6, 4, 8, theme::INK, 14, 400, true},
                       {.background = theme::MUTED_FILL}));
inline constexpr Box PICKER_ROW_ON =
    with_ring(on_hover({TRANSPARENT, TRANSPARENT, 6, 4, 8, theme::PRIMARY, 14, 500, true},
                       {.background = theme::MUTED_FILL}));
// A surface card with the hairline border whose layout holds its padding (it differs between the
// sides): a discover family card, a fine-tuning step card that cannot be chosen.
inline constexpr Box LAID_OUT_CARD{theme::SURFACE, theme::HAIRLINE, 12};

inline constexpr const Text& QUIET_NOTE = NOTE;
inline constexpr const Text& BAR_LABEL = BODY_MUTED;
inline constexpr const Text& BAR_NAME = BODY;
inline constexpr const Text& BAR_NONE = BODY_FAINT;
inline constexpr Box OUTLINE_BTN = with_ring(on_hover(
    {theme::SURFACE, theme::HAIRLINE, 11, 8, 16, theme::INK, 14, 700}, {.border = ACCENT_BORDER}));
// The clear button: disabled, it is half seen with its text in the faint grey.
inline constexpr Box CLEAR_BTN =
    dimmed_to(with_ring(on_hover({theme::SURFACE, theme::HAIRLINE, 9, 5, 12, theme::INK, 12, 700},
                                 {.border = ACCENT_BORDER})),
              IDLE_GREY);
inline constexpr Box CAP_PICKER_ROW =
    on_hover({TRANSPARENT, TRANSPARENT, 8, 8, 12, theme::INK, 14, 400, true},
             {.background = theme::MUTED_FILL});
inline constexpr Box CAP_PICKER_ROW_ON =
    on_hover({TRANSPARENT, TRANSPARENT, 8, 8, 12, theme::PRIMARY, 14, 400, true},
             {.background = theme::MUTED_FILL});
inline constexpr Box CAP_PICKER_PANEL{theme::SURFACE, theme::HAIRLINE, 12, 8, 8};
inline constexpr Box NOT_DOWNLOADED_PILL{theme::MUTED_FILL, TRANSPARENT, 9,  2, 8,
                                         CAUTION_AMBER,     12,          500};

inline constexpr Box HISTORY_GLYPH{TRANSPARENT, TRANSPARENT, 0, 0, 4, IDLE_GREY, 12};

inline constexpr Text VOICE_WARN{CAUTION_AMBER, 14};
inline constexpr const Text& VOICE_SECONDARY = NOTE;
inline constexpr const Text& VOICE_LABEL = BODY_MUTED;
inline constexpr const Text& VOICE_BODY = BODY;

// A quiet small row that opens something: muted and set left without padding (a count row
// with nothing to unfold, a citation header with nothing to open); one that opens something
// under the pointer takes the accent (the import dialog's restore link, a citation header).
inline constexpr Box COUNT_ROW_STILL{TRANSPARENT,      TRANSPARENT, 0,   0,   0,
                                     theme::MUTED_INK, 12,          400, true};
inline constexpr Box RESTORE_LINK = on_hover(
    {TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::MUTED_INK, 12, 400, true}, {.ink = theme::PRIMARY});
// A hairline card with small corners (a citation, a reference thumbnail).
inline constexpr Box CITE_CARD{TRANSPARENT, theme::HAIRLINE, 6};
// A muted panel in the hairline border (an engine stale note, a knowledge base's confirmation).
inline constexpr Box STALE_NOTE{theme::MUTED_FILL, theme::HAIRLINE, 12, 16, 16};
// A plain text pane in ink or in the faint grey (the translation and writing columns).
inline constexpr Box TEXT_PANE{TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::INK, 14};
inline constexpr Box TEXT_PANE_FAINT{TRANSPARENT, TRANSPARENT, 0, 0, 0, IDLE_GREY, 14};

// Ends `button`'s text, which must end in `ui::caret_room()`, in a painted caret pointing up (its
// list open) or down, in the box's text colours at rest, under the pointer and disabled.
ui::Caret* trail_caret(QAbstractButton* button, const Box& box, bool up);

// The style sheet of a box for the widget's own class and object name, in the current theme.
QString sheet(const QWidget* widget, const Box& box);
// Sets it, only when it differs (re-polishing on every render would make sync costly).
void apply(QWidget* widget, const Box& box);

}  // namespace vestral_desktop::ui::style
