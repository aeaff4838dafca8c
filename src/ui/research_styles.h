// Named styles of the research, decision and life-science pages, kept beside the shared ones of
// styles.h (whose pairs and shapes they use) so that only these pages depend on them.
#pragma once

#include "ui/styles.h"

namespace vestral_desktop::ui::style {

inline constexpr Text RESEARCH_NOTE{theme::MUTED_INK, 14};
inline constexpr Text RESEARCH_OK{theme::PRIMARY_ACTIVE, 14};
inline constexpr Text RESEARCH_WARN{ERROR_ORANGE, 14};
inline constexpr Text RESEARCH_BUSY{IDLE_GREY, 14};
inline constexpr Text RESEARCH_CODE{theme::INK, 13, 400, true};
inline constexpr Box RESEARCH_PANEL{theme::SURFACE, theme::HAIRLINE, 10, 10, 12};
inline constexpr Box RESEARCH_CODE_BOX{theme::MUTED_FILL, TRANSPARENT, 8, 10, 12};
inline constexpr Text DECISION_LABEL{theme::INK, 14, 600};
inline constexpr Text DECISION_HINT{IDLE_GREY, 12};
inline constexpr Text DECISION_STATUS{IDLE_GREY, 14};
inline constexpr Text DECISION_ROW{theme::MUTED_INK, 14};
inline constexpr Text DECISION_ROW_CHOSEN{theme::INK, 14};
inline constexpr Text DECISION_VALUE{IDLE_GREY, 14};
inline constexpr Text DECISION_LEAN{theme::INK, 14, 600};
inline constexpr Text DECISION_CONF{theme::MUTED_INK, 14};
inline constexpr theme::Pair DECISION_TRACK = theme::MUTED_FILL;
inline constexpr theme::Pair DECISION_FILL_CHOSEN = theme::PRIMARY;
inline constexpr theme::Pair DECISION_FILL = ACCENT_BORDER;
inline constexpr Text DNA_LABEL{theme::INK, 14, 600};
inline constexpr Text DNA_STATUS{IDLE_GREY, 14};
inline constexpr Text DNA_STAT{theme::INK, 14};
inline constexpr Text DNA_STAT_LABEL{theme::MUTED_INK, 14};
inline constexpr Text DNA_CELL{theme::INK, 14, 400, true};
inline constexpr Text DNA_CELL_HEAD{theme::MUTED_INK, 14, 400, true};
inline constexpr Text DNA_SEQ{theme::INK, 14, 400, true};
inline constexpr Text DNA_HEAD{theme::INK, 14, 600};
inline constexpr Box DNA_SEQ_BOX{theme::MUTED_FILL, TRANSPARENT, 10, 10, 12};
inline constexpr Box DNA_LINK = on_hover(
    {TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::PRIMARY, 12, 700}, {.ink = theme::PRIMARY_HOVER});

}  // namespace vestral_desktop::ui::style
