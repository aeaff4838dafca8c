// The text scale: what a text style is, and the roles every view's text takes. A style named for a
// feature is an alias of one of these roles, or a look of its own where no role fits.
#pragma once

#include <QtGlobal>

#include "ui/palette.h"
#include "ui/theme.h"

class QFont;
class QWidget;
class QLabel;

namespace vestral_desktop::ui::style {

struct Text {
  theme::Pair colour;
  // May hold a fraction (12.5): a `ui::FineLabel` draws it; other widgets take the nearest whole
  // pixel, the only sizes the text system's fonts hold.
  qreal px;
  int weight = 400;
  bool mono = false;  // the monospace family (addresses, keys, paths)
  constexpr bool operator==(const Text&) const = default;
};

// Titles: of a page, of a dialog or an empty state, of a section or card.
inline constexpr Text PAGE_TITLE{theme::INK, 30, 700};
inline constexpr Text DIALOG_TITLE{theme::INK, 18, 600};
inline constexpr Text SECTION_TITLE{theme::INK, 16, 700};
// Body text at 14 px: ink in its weights, code, muted, faint, accent and warning.
inline constexpr Text BODY{theme::INK, 14};
inline constexpr Text BODY_MEDIUM{theme::INK, 14, 500};
inline constexpr Text BODY_SEMIBOLD{theme::INK, 14, 600};
inline constexpr Text BODY_BOLD{theme::INK, 14, 700};
inline constexpr Text CODE{theme::INK, 14, 400, true};
inline constexpr Text BODY_MUTED{theme::MUTED_INK, 14};
inline constexpr Text BODY_MUTED_BOLD{theme::MUTED_INK, 14, 700};
inline constexpr Text BODY_FAINT{IDLE_GREY, 14};
inline constexpr Text BODY_ACCENT{theme::PRIMARY, 14};
inline constexpr Text WARN_BODY{ERROR_ORANGE, 14};
inline constexpr Text LINK_ACCENT_BODY{theme::PRIMARY_ACTIVE, 14, 500};
// Small text at 12 px: notes, statuses, captions over a group, accent lines and links,
// failures and warnings.
inline constexpr Text NOTE{theme::MUTED_INK, 12};
inline constexpr Text MUTED_STATUS{theme::MUTED_INK, 12, 500};
inline constexpr Text CAPTION{theme::MUTED_INK, 12, 700};
inline constexpr Text FAINT_NOTE{IDLE_GREY, 12};
inline constexpr Text NOTE_ACCENT{theme::PRIMARY, 12};
inline constexpr Text NOTE_ACTIVE{theme::PRIMARY_ACTIVE, 12};
inline constexpr Text LINK_ACCENT{theme::PRIMARY_ACTIVE, 12, 500};
inline constexpr Text NOTE_ACTIVE_BOLD{theme::PRIMARY_ACTIVE, 12, 700};
inline constexpr Text ERROR_NOTE{ERROR_ORANGE, 12};
inline constexpr Text CAUTION_NOTE{CAUTION_AMBER, 12};

// The font of a text style at its nearest whole pixel.
QFont font(const Text& text);
// Font and text colour of a label.
void apply(QLabel* label, const Text& text);
// The same for any widget that paints its text with its own font and palette (one-line cuts).
void apply(QWidget* widget, const Text& text);

}  // namespace vestral_desktop::ui::style
