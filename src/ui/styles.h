// Named styles of the views: text styles, each a role of the scale in `ui/text_roles.h` under a
// name of its own (an alias) or a look of its own, and box styles (background, border, radius,
// padding, text colour), all in the palette's colours (`ui/palette.h`). A view names a style and
// applies it in sync(); since every pair is picked at apply time, a theme change repaints through
// the same sync. No view writes a colour or a style sheet of its own. Two text styles that look the
// same are one: a second name is a reference to the first.
#pragma once

#include <QString>
#include <optional>

#include "ui/palette.h"
#include "ui/text_roles.h"
#include "ui/theme.h"

class QAbstractButton;
class QFont;
class QLabel;
class QWidget;

namespace vestral_desktop::ui {
class Caret;
}  // namespace vestral_desktop::ui

namespace vestral_desktop::ui::style {

inline constexpr Text ACCOUNT_NAME{theme::INK, 20, 700};
inline constexpr const Text& BRAND = BODY_BOLD;
inline constexpr Text LINK_MUTED{theme::MUTED_INK, 14, 500};
inline constexpr const Text& PILL = LINK_ACCENT;
inline constexpr const Text& PILL_MUTED = MUTED_STATUS;
// The engine page: the resident card's title and row labels, its pinned note, the idle hint.
inline constexpr const Text& CARD_TITLE = BODY_BOLD;
inline constexpr const Text& PINNED_NOTE = FAINT_NOTE;
inline constexpr Text SPHERE_WORD{SPHERE_INK, 24, 700};
inline constexpr Text SPHERE_LINE{SPHERE_INK_SOFT, 12};
inline constexpr const Text& MODAL_TITLE = SECTION_TITLE;
inline constexpr const Text& DONE_NOTE = BODY_ACCENT;
inline constexpr Text OK_NOTE{OK_GREEN, 12, 500};
inline constexpr Text WARN_STATUS{ERROR_ORANGE, 12, 500};
inline constexpr const Text& SETTINGS_SECTION = BODY_MUTED_BOLD;
inline constexpr const Text& ABOUT_NAME = SECTION_TITLE;
// The About card's tagline and its built-by line.
inline constexpr Text ABOUT_TAGLINE{theme::MUTED_INK, 12.5};
inline constexpr Text ABOUT_BUILT_BY{IDLE_GREY, 11.5};
// The middle dot between the About card's links.
inline constexpr const Text& ABOUT_DOT = BODY_FAINT;
inline constexpr Text NOTE_INK{theme::INK, 12};
// The sign-in card: instruction, link and the small muted lines of the code block.
inline constexpr const Text& LOGIN_TEXT = BODY;

inline constexpr const Text& LOGIN_SMALL = NOTE;
// The storage self-check: check markers, check and volume labels, the section heading.
inline constexpr const Text& CHECK_MARK_PENDING = BODY_MUTED_BOLD;
inline constexpr Text CHECK_MARK_OK{OK_GREEN, 14, 700};
inline constexpr Text CHECK_MARK_FAIL{ERROR_ORANGE, 14, 700};
inline constexpr Text CHECK_MARK_OFF{theme::HAIRLINE, 14, 700};
inline constexpr const Text& CHECK_LABEL = BODY_SEMIBOLD;
inline constexpr Text CHECK_LABEL_OFF{theme::MUTED_INK, 14, 600};
inline constexpr const Text& CHECK_HEADING = CAPTION;

// What a box changes in one of its states; an absent member stays as it is at rest.
struct Look {
  std::optional<theme::Pair> border;
  std::optional<theme::Pair> ink;
  std::optional<theme::Pair> background;
  bool underlined = false;  // the text underlined (links)
  constexpr bool empty() const { return !border && !ink && !background && !underlined; }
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

// The settings tabs: the shown one on the muted fill in strong text, the others muted, turning to
// the text colour under the pointer; each takes the focus ring.
inline constexpr Box SETTINGS_TAB = with_ring(on_hover(
    {TRANSPARENT, TRANSPARENT, 8, 8, 12, theme::MUTED_INK, 14, 400, true}, {.ink = theme::INK}));
inline constexpr Box SETTINGS_TAB_ON =
    with_ring({theme::MUTED_FILL, TRANSPARENT, 8, 8, 12, theme::INK, 14, 700, true});
inline constexpr Box SEGMENT_TRACK{theme::MUTED_FILL, TRANSPARENT, 8};
// The compact segments (engine and storage tabs): 3 px above and below, 8 px at the sides.
inline constexpr Box SEGMENT{TRANSPARENT, TRANSPARENT, 6, 3, 8, theme::MUTED_INK, 12};
inline constexpr Box SEGMENT_ON{theme::SURFACE, TRANSPARENT, 6, 3, 8, theme::INK, 12, 600};
// The settings segments: a segment not chosen turns to the text colour under the pointer; every
// segment takes the focus ring.
inline constexpr Box SETTINGS_SEGMENT = with_ring(on_hover(SEGMENT, {.ink = theme::INK}));
inline constexpr Box SETTINGS_SEGMENT_ON = with_ring(SEGMENT_ON);
inline constexpr Box RESTART_PILL{theme::ACCENT_TINT, TRANSPARENT, 12};
inline constexpr Box DOT_ON{OK_GREEN, TRANSPARENT, 3};
inline constexpr Box DOT_OFF{IDLE_GREY, TRANSPARENT, 3};
// The dot on a sub-ability tab whose work runs, in the accent.
inline constexpr Box BUSY_DOT{theme::PRIMARY, TRANSPARENT, 3};
inline constexpr Box CLEAR{};
// The engine page: the stop button, the stale note and its restart button, the CUDA card and the
// resident card's buttons.
// The box of a call-to-action button in a row (the engine's start, a model's download): the
// padding and radius of the outlined buttons beside it; ui::cta paints the gradient and text.
inline constexpr Box ROW_CTA{TRANSPARENT, TRANSPARENT, 11, 8, 16, ON_PRIMARY, 14, 700};
// The call-to-action button of the feature pages: wider sides than the outlined buttons.
inline constexpr Box PRIMARY_BTN{TRANSPARENT, TRANSPARENT, 11, 8, 20, ON_PRIMARY, 14, 700};
inline constexpr Box ENGINE_STOP = with_ring(on_hover(
    {theme::SURFACE, theme::HAIRLINE, 11, 8, 16, ERROR_ORANGE, 14, 700}, {.border = ERROR_ORANGE}));
inline constexpr Box STALE_NOTE{theme::MUTED_FILL, theme::HAIRLINE, 12, 16, 16};
inline constexpr Box CUDA_CARD{theme::MUTED_FILL, theme::PRIMARY, 12, 16, 16};
// A thin horizontal rule between result blocks.
inline constexpr Box RULE{theme::HAIRLINE};
inline constexpr Box STALE_RESTART = with_ring(on_hover(
    {theme::SURFACE, theme::HAIRLINE, 9, 5, 12, theme::INK, 12, 700}, {.border = theme::INK}));
inline constexpr Box RES_BUTTON = with_ring(on_hover(
    {theme::SURFACE, theme::HAIRLINE, 8, 4, 12, theme::INK, 12, 500}, {.border = ACCENT_BORDER}));
inline constexpr Box MODAL_CARD{theme::SURFACE, theme::HAIRLINE, 14};
// Dialog pieces of the models library: links, the close cross, the bordered cancel pill.
// The notice's links in the warm accent, underlined under the pointer.
inline constexpr Box ACCENT_LINK = on_hover(
    {TRANSPARENT, TRANSPARENT, 0, 0, 0, ERROR_ORANGE, 14, 400, true}, {.underlined = true});
inline constexpr Box SMALL_LINK = on_hover(
    {TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::MUTED_INK, 12, 400, true}, {.ink = theme::INK});
// The import dialog's restore link: the accent under the pointer.
inline constexpr Box RESTORE_LINK = on_hover(
    {TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::MUTED_INK, 12, 400, true}, {.ink = theme::PRIMARY});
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
// The speed test dialog's buttons: one shape, the text colour tells their weight; under the
// pointer the border takes the text colour.
constexpr Box dialog_button(theme::Pair ink) {
  return on_hover({theme::SURFACE, theme::HAIRLINE, 11, 8, 16, ink, 14, 600}, {.border = ink});
}
inline constexpr Box DIALOG_BUTTON = dialog_button(theme::INK);
inline constexpr Box DIALOG_BUTTON_ACCENT = dialog_button(theme::PRIMARY_ACTIVE);
inline constexpr Box DIALOG_BUTTON_WARN = dialog_button(ERROR_ORANGE);
inline constexpr Box DIALOG_BUTTON_MUTED = dialog_button(theme::MUTED_INK);
// Copy pills and the small pill buttons beside them: the accent border under the pointer.
constexpr Box pill_button(theme::Pair border, theme::Pair ink) {
  return on_hover({theme::SURFACE, border, 9, 6, 12, ink, 12, 700}, {.border = ACCENT_BORDER});
}
inline constexpr Box COPY_PILL = pill_button(theme::HAIRLINE, theme::INK);
inline constexpr Box COPY_PILL_ON = pill_button(ACCENT_BORDER, theme::PRIMARY);
inline constexpr Box PILL_BUTTON_ACCENT = pill_button(theme::HAIRLINE, theme::PRIMARY_ACTIVE);
inline constexpr Box PILL_BUTTON_WARN = pill_button(theme::HAIRLINE, ERROR_ORANGE);
inline constexpr Box LINK_BUTTON{TRANSPARENT,      TRANSPARENT, 0,   0,   0,
                                 theme::MUTED_INK, 12,          500, true};
inline constexpr Box LINK_BUTTON_ACCENT{TRANSPARENT,           TRANSPARENT, 0,   0,   0,
                                        theme::PRIMARY_ACTIVE, 12,          500, true};
inline constexpr Box TOGGLE_BUTTON{TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::INK, 16, 700, true};
// Text buttons of the settings rows: accent links, muted links turning to the text colour under
// the pointer, their small forms and the faint dismiss and version links; each takes the focus
// ring.
inline constexpr Box LINK =
    with_ring({TRANSPARENT, TRANSPARENT, 4, 0, 0, theme::PRIMARY_ACTIVE, 14, 500, true});
inline constexpr Box LINK_PLAIN = with_ring(on_hover(
    {TRANSPARENT, TRANSPARENT, 4, 0, 0, theme::MUTED_INK, 14, 500, true}, {.ink = theme::INK}));
// The experimental rows' links: accent or muted, without a hover look.
inline constexpr Box LINK_QUIET =
    with_ring({TRANSPARENT, TRANSPARENT, 4, 0, 0, theme::MUTED_INK, 14, 500, true});
inline constexpr Box LINK_SMALL =
    with_ring({TRANSPARENT, TRANSPARENT, 4, 0, 0, theme::PRIMARY_ACTIVE, 12, 500, true});
inline constexpr Box LINK_SMALL_PLAIN = with_ring(on_hover(
    {TRANSPARENT, TRANSPARENT, 4, 0, 0, theme::MUTED_INK, 12, 500, true}, {.ink = theme::INK}));
// A model card's link: the accent under the pointer.
inline constexpr Box CARD_LINK = on_hover(LINK, {.ink = theme::PRIMARY});
inline constexpr Box FAINT_LINK = with_ring(
    on_hover({TRANSPARENT, TRANSPARENT, 4, 0, 0, IDLE_GREY, 12, 400, true}, {.ink = theme::INK}));
inline constexpr Box SEGMENT_WIDE{TRANSPARENT, TRANSPARENT, 6, 4, 12, theme::MUTED_INK, 14};
inline constexpr Box SEGMENT_WIDE_ON{theme::SURFACE, TRANSPARENT, 6, 4, 12, theme::INK, 14, 600};
// A wide segment not chosen that turns to the text colour under the pointer (the models page's
// view switch), and the settings form that also takes the focus ring.
inline constexpr Box SEGMENT_WIDE_HOVER = on_hover(SEGMENT_WIDE, {.ink = theme::INK});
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
inline constexpr Box PICKER_LIST{theme::SURFACE, theme::HAIRLINE, 10, 4, 4};
inline constexpr Box PICKER_ROW =
    with_ring(on_hover({TRANSPARENT, TRANSPARENT, 6, 4, 8, theme::INK, 14, 400, true},
                       {.background = theme::MUTED_FILL}));
inline constexpr Box PICKER_ROW_ON =
    with_ring(on_hover({TRANSPARENT, TRANSPARENT, 6, 4, 8, theme::PRIMARY, 14, 500, true},
                       {.background = theme::MUTED_FILL}));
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
// A surface card with the hairline border whose layout holds its padding (it differs between the
// sides): a discover family card, a fine-tuning step card that cannot be chosen.
inline constexpr Box LAID_OUT_CARD{theme::SURFACE, theme::HAIRLINE, 12};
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
inline constexpr Box FT_RECIPE_CARD =
    on_hover({theme::SURFACE, ACCENT_BORDER, 12}, {theme::PRIMARY_HOVER});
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
inline constexpr Box GHOST_BUTTON = with_ring(on_hover(
    {theme::SURFACE, theme::HAIRLINE, 11, 8, 20, theme::INK, 14, 700}, {.border = ACCENT_BORDER}));

// The capability workspace: back link, unavailable note, tab strip and tabs, the model gate
// banner's box, lines and ghost button, the engine restart button, the model bar's texts and pills,
// and the shared buttons and pickers of the feature pages.
// The fine-tuning recipe's caveat line in caution amber; the data file rows on the soft accent
// fill; the validation panel framed in the accent when the data passed, in the warm accent when
// not.
inline constexpr const Text& FT_CAVEAT = CAUTION_NOTE;
inline constexpr Box FT_FILE_ROW{theme::ACCENT_TINT, theme::HAIRLINE, 10};
// The validation panel's cost line: extra small, in the deep accent.
inline constexpr Text FT_COST{theme::PRIMARY_HOVER, 12};
inline constexpr Box FT_VALIDATION_OK{theme::SURFACE, ACCENT_BORDER, 11};
inline constexpr Box FT_VALIDATION_FAILED{theme::SURFACE, ERROR_ORANGE, 11};
inline constexpr Box FT_ADD_LINK = on_hover(
    {TRANSPARENT, TRANSPARENT, 0, 2, 2, theme::PRIMARY_HOVER, 14, 500}, {.ink = theme::INK});
inline constexpr const Text& CAP_BACK = BODY_MUTED;
inline constexpr const Text& CAP_BACK_HOVER = BODY_ACCENT;
inline constexpr const Text& CAP_UNAVAILABLE = BODY;
inline constexpr const Text& GATE_TITLE = BODY_BOLD;
inline constexpr const Text& GATE_DETAIL = NOTE;
inline constexpr const Text& GATE_FAILURE = ERROR_NOTE;
inline constexpr const Text& QUIET_NOTE = NOTE;
inline constexpr const Text& BAR_LABEL = BODY_MUTED;
inline constexpr const Text& BAR_NAME = BODY;
inline constexpr const Text& BAR_NONE = BODY_FAINT;
inline constexpr Box SUB_TAB_STRIP{theme::MUTED_FILL, TRANSPARENT, 10, 4, 4};
inline constexpr Box SUB_TAB{TRANSPARENT, TRANSPARENT, 8, 4, 12, theme::MUTED_INK, 14};
inline constexpr Box SUB_TAB_ON{theme::SURFACE, TRANSPARENT, 8, 4, 12, theme::INK, 14, 700};
inline constexpr Box GATE_BOX{theme::MUTED_FILL, ACCENT_BORDER, 12, 16, 16};
inline constexpr Box GATE_GHOST = on_hover(
    {TRANSPARENT, theme::HAIRLINE, 11, 8, 16, theme::INK, 14, 700}, {.border = ACCENT_BORDER});
inline constexpr Box RESTART_BUTTON =
    on_hover({theme::SURFACE, ERROR_ORANGE, 9, 5, 12, ERROR_ORANGE, 12, 700},
             {.border = theme::INK, .ink = theme::INK});
// The same while a restart runs: dimmed by the caller, no hover.
inline constexpr Box RESTART_BUTTON_BUSY{theme::SURFACE, ERROR_ORANGE, 9,  5, 12,
                                         ERROR_ORANGE,   12,           700};
inline constexpr Box OUTLINE_BTN = with_ring(on_hover(
    {theme::SURFACE, theme::HAIRLINE, 11, 8, 16, theme::INK, 14, 700}, {.border = ACCENT_BORDER}));
inline constexpr Box OUTLINE_BTN_ON =
    with_ring({theme::SURFACE, ACCENT_BORDER, 11, 8, 16, theme::PRIMARY, 14, 700});
// The outline button at half opacity over a card, drawn by its own colours: an opacity effect
// on a button inside scrolled, effect-bearing parents is sometimes not painted at all.
inline constexpr Box OUTLINE_BTN_DIM{theme::SURFACE,
                                     {theme::hex("#0000000d"), theme::hex("#ffffff10")},
                                     11,
                                     8,
                                     16,
                                     {theme::hex("#1b1a1780"), theme::hex("#ecebe680")},
                                     14,
                                     700};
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
inline constexpr Box ON_DEVICE_PILL{theme::ACCENT_TINT,    TRANSPARENT, 9,  2, 8,
                                    theme::PRIMARY_ACTIVE, 12,          500};
inline constexpr Box NOT_DOWNLOADED_PILL{theme::MUTED_FILL, TRANSPARENT, 9,  2, 8,
                                         CAUTION_AMBER,     12,          500};
inline constexpr Box BAR_LINK{TRANSPARENT,           TRANSPARENT, 0,   0,   0,
                              theme::PRIMARY_ACTIVE, 14,          500, true};
// The writing slots' links (change, hide, use recommended, download) and the parameters
// dialog's offer links: small bold text in the accent colour.
inline constexpr Box SLOT_LINK =
    on_hover({TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::PRIMARY, 12, 700, true},
             {.ink = theme::PRIMARY_HOVER});
inline constexpr Box BAR_STATE{TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::MUTED_INK, 14};
inline constexpr Box CPU_NOTE_ROW{TRANSPARENT, TRANSPARENT, 0, 8, 16, theme::MUTED_INK, 12};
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
inline constexpr Box LANG_PANEL{theme::SURFACE, theme::HAIRLINE, 12, 8, 8};
inline constexpr Box LANG_CHIP = on_hover({TRANSPARENT, theme::HAIRLINE, 8, 4, 8, theme::INK, 14},
                                          {.background = theme::MUTED_FILL});
inline constexpr Box LANG_CHIP_ON = on_hover(
    {TRANSPARENT, ACCENT_BORDER, 8, 4, 8, theme::PRIMARY, 14}, {.background = theme::MUTED_FILL});
inline constexpr Box TRANSLATE_COLUMN{TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::INK, 14};
inline constexpr Box TRANSLATE_OUTPUT{TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::INK, 14};
inline constexpr Box TRANSLATE_OUTPUT_FAINT{TRANSPARENT, TRANSPARENT, 0, 0, 0, IDLE_GREY, 14};
// The transcription tab: speaker names and piece times, their muted times, the prose and the
// export button.
inline constexpr Text ASR_LABEL{theme::PRIMARY, 12, 700};
inline constexpr const Text& ASR_TIME = FAINT_NOTE;
inline constexpr const Text& ASR_PROSE = BODY;
inline constexpr const Text& ASR_EMPTY = BODY_FAINT;
inline constexpr Box ASR_EXPORT{TRANSPARENT, theme::HAIRLINE,
                                8,           6,
                                12,          theme::INK,
                                14,          400,
                                false,       Hover{std::nullopt, std::nullopt, theme::MUTED_FILL}};
inline constexpr Box DIVIDER{theme::HAIRLINE, TRANSPARENT, 0, 0, 0};
// The OCR page: the busy line, empty text and notes, the item headings, the page text.
inline constexpr const Text& OCR_MUTED = BODY_FAINT;
inline constexpr Text OCR_ITEM_HEAD{IDLE_GREY, 14, 600};
inline constexpr const Text& OCR_PROSE = BODY;
// The batch transcription panel: title, hint, status line, file names and row states.
inline constexpr const Text& BATCH_TITLE = SECTION_TITLE;
inline constexpr Text BATCH_HINT{IDLE_GREY, 13};
inline constexpr Text BATCH_STATUS{theme::MUTED_INK, 13};
inline constexpr const Text& BATCH_NAME = BODY;
inline constexpr const Text& BATCH_ROW_RUNNING = NOTE_ACCENT;
inline constexpr const Text& BATCH_ROW_FAILED = ERROR_NOTE;
inline constexpr const Text& BATCH_ROW_OTHER = NOTE;

// The writing page: the two framed panes, the answer text, the result notes and the edit rows.
inline constexpr Box WRITE_PANE{TRANSPARENT, theme::HAIRLINE, 10, 0, 0};
inline constexpr Box WRITE_PANE_OUT{theme::MUTED_FILL, theme::HAIRLINE, 10, 0, 0};
inline constexpr Box WRITE_INPUT{TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::INK, 14};
inline constexpr Box WRITE_ANSWER{TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::INK, 14};
inline constexpr Box WRITE_ANSWER_FAINT{TRANSPARENT, TRANSPARENT, 0, 0, 0, IDLE_GREY, 14};
inline constexpr Text WRITE_EDITS_HEAD{theme::PRIMARY, 12, 500};
inline constexpr const Text& WRITE_RUN_LABEL = BODY_FAINT;
// The writing slots: the model name, the block title, the current step, the source pill and the
// picker rows (runnable or not).
inline constexpr const Text& WRITE_MODEL_NAME = BODY_BOLD;
inline constexpr const Text& WRITE_SLOTS_TITLE = CAPTION;
inline constexpr Box WRITE_STEP_CURRENT{theme::MUTED_FILL, TRANSPARENT, 6, 0, 4,
                                        theme::MUTED_INK,  14};
// The import candidates' pills: the row's state in muted text, its source in the foreground.
inline constexpr Box IMPORT_STATE_PILL{theme::MUTED_FILL, TRANSPARENT, 10, 2, 8,
                                       theme::MUTED_INK,  12,          700};
inline constexpr Box IMPORT_SOURCE_PILL{theme::MUTED_FILL, TRANSPARENT, 10, 2, 8,
                                        theme::INK,        12,          700};
inline constexpr Box WRITE_SRC_PILL{theme::MUTED_FILL, TRANSPARENT, 9, 2, 8, theme::MUTED_INK, 12};
// Slot picker names: the shown model in the accent, runnable ones in ink, the rest muted.
inline constexpr const Text& WRITE_PICK_NAME = BODY;
inline constexpr const Text& WRITE_PICK_NAME_ON = LINK_ACCENT_BODY;
inline constexpr const Text& WRITE_PICK_NAME_OFF = BODY_MUTED;

// The models library: row controls, tabs, chips, the tier ladder, dropdowns, the pager, model
// rows and family cards, tier tags and fit notes.
inline constexpr Box ROW_SECONDARY =
    with_ring(on_hover({theme::SURFACE, theme::HAIRLINE, 11, 8, 16, theme::INK, 14, 700},
                       {.border = ACCENT_BORDER, .ink = theme::PRIMARY}));
inline constexpr Box ROW_PILL_MUTED{theme::MUTED_FILL, TRANSPARENT, 11, 8, 16,
                                    theme::MUTED_INK,  14,          700};
// The in-use chip's box (its three parts lay out their own padding) and its parts.
inline constexpr Box IN_USE_CHIP =
    on_hover({theme::ACCENT_TINT, TRANSPARENT, 11}, {.background = ACCENT_BORDER});
// The parts sit inside a styled button, whose sheet would pass its own colour to a palette:
// they carry sheets of their own.
inline constexpr Box IN_USE_DOT{TRANSPARENT, TRANSPARENT, 0, 0, 0, OK_GREEN, 12};
inline constexpr Box IN_USE_LABEL{TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::PRIMARY, 14, 700};
inline constexpr Box IN_USE_MARK{TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::PRIMARY, 12};
// The model parameters dialog: group headings and rules, source tags, choice triggers, inputs,
// the reset links.
inline constexpr const Text& PARAMS_GROUP = MUTED_STATUS;
inline constexpr Box PARAMS_RULE{theme::HAIRLINE};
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
inline constexpr Box PARAMS_PILL{TRANSPARENT, TRANSPARENT, 6, 4, 12, theme::MUTED_INK, 14};
inline constexpr Box PARAMS_PILL_ON{theme::SURFACE, TRANSPARENT, 6, 4, 12, theme::INK, 14, 500};
// The model row menus: the "⋯" trigger, the popup frame and its rows.
inline constexpr Box MENU_TRIGGER =
    on_hover({theme::SURFACE, theme::HAIRLINE, 11, 8, 12, theme::MUTED_INK, 14, 700},
             {.border = ACCENT_BORDER});
inline constexpr Box MENU_FRAME{theme::SURFACE, theme::HAIRLINE, 12, 8, 8};
inline constexpr Box MENU_ITEM =
    on_hover({TRANSPARENT, TRANSPARENT, 8, 8, 12, theme::INK, 14, 400, true},
             {.background = theme::MUTED_FILL});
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
inline constexpr Box CAP_EDIT_CURRENT =
    on_hover({TRANSPARENT, TRANSPARENT, 8, 8, 12, theme::PRIMARY, 14, 400, true},
             {.background = theme::MUTED_FILL});
inline constexpr Box CAP_EDIT_MARK{TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::PRIMARY, 12};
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
inline constexpr Box COUNT_ROW_STILL{TRANSPARENT,      TRANSPARENT, 0,   0,   0,
                                     theme::MUTED_INK, 12,          400, true};
inline constexpr Box COUNT_ROW = on_hover(COUNT_ROW_STILL, {.ink = theme::INK});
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
inline constexpr Box IMPORT_OPEN{theme::SURFACE, theme::HAIRLINE, 9, 6, 12, theme::INK, 14};
// The import dialog's quiet bordered buttons (set all aside, cancel the run) and its cancel link:
// muted text that turns to the foreground under the pointer.
inline constexpr Box IMPORT_QUIET_BUTTON = with_ring(
    on_hover({TRANSPARENT, theme::HAIRLINE, 11, 8, 12, theme::MUTED_INK, 14}, {.ink = theme::INK}));
inline constexpr Box IMPORT_QUIET_LINK = on_hover(
    {TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::MUTED_INK, 14, 400, true}, {.ink = theme::INK});
inline constexpr const Text& MODEL_NAME = BODY_BOLD;
inline constexpr const Text& ROW_NAME = BODY_SEMIBOLD;
inline constexpr Text FIT_WARN{WARN_AMBER, 12, 600};
// A warning hint line of the parameters dialog: plain small text in amber.
inline constexpr Text PARAMS_HINT_WARN{WARN_AMBER, 12};
inline constexpr Text FIT_BAD{ERROR_ORANGE, 12, 600};
inline constexpr const Text& EMPTY_TITLE = DIALOG_TITLE;
inline constexpr const Text& QUERY_ERROR = WARN_BODY;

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
inline constexpr Box CITE_HEADER_STILL{TRANSPARENT,      TRANSPARENT, 0,   0,   0,
                                       theme::MUTED_INK, 12,          400, true};
inline constexpr Box CITE_HEADER = on_hover(CITE_HEADER_STILL, {.ink = theme::PRIMARY});
inline constexpr Box CITE_CARD{TRANSPARENT, theme::HAIRLINE, 6};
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
inline constexpr Box HISTORY_GLYPH{TRANSPARENT, TRANSPARENT, 0, 0, 4, IDLE_GREY, 12};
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
inline constexpr Box KB_CONFIRM{theme::MUTED_FILL, theme::HAIRLINE, 12, 16, 16};
inline constexpr Box KB_CONFIRM_WARN{theme::MUTED_FILL, ERROR_ORANGE, 12, 16, 16};
inline constexpr Box KB_DIVIDER{theme::HAIRLINE, TRANSPARENT, 0};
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
inline constexpr Box CHAT_KB_RULE{theme::HAIRLINE};
inline constexpr const Text& CHAT_KB_MUTED = NOTE;
inline constexpr const Text& CHAT_KB_FAINT = FAINT_NOTE;
inline constexpr const Text& CHAT_KB_WARN = CAUTION_NOTE;
inline constexpr const Text& CHAT_KB_PATH = NOTE_ACTIVE_BOLD;
inline constexpr Text CHAT_KB_TITLE{theme::INK, 12, 700};

// The speech-synthesis and live voice pages: faint notes, warning lines, time read-outs and
// secondary labels, the live voice meters and the transcript.
inline constexpr const Text& VOICE_FAINT = FAINT_NOTE;
inline constexpr const Text& VOICE_FAINT_BODY = BODY_FAINT;
inline constexpr Text VOICE_WARN{CAUTION_AMBER, 14};
inline constexpr Text VOICE_TIME{theme::MUTED_INK, 11};
inline constexpr const Text& VOICE_SECONDARY = NOTE;
inline constexpr const Text& VOICE_LABEL = BODY_MUTED;
inline constexpr const Text& VOICE_METER = BODY_ACCENT;
inline constexpr const Text& VOICE_BODY = BODY;

// Ends `button`'s text, which must end in `ui::caret_room()`, in a painted caret pointing up (its
// list open) or down, in the box's text colours at rest, under the pointer and disabled.
ui::Caret* trail_caret(QAbstractButton* button, const Box& box, bool up);

// The style sheet of a box for the widget's own class and object name, in the current theme.
QString sheet(const QWidget* widget, const Box& box);
// Sets it, only when it differs (re-polishing on every render would make sync costly).
void apply(QWidget* widget, const Box& box);

}  // namespace vestral_desktop::ui::style
