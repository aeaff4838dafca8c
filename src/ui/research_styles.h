// Named styles of the research, decision and life-science pages, kept beside the shared ones of
// styles.h (whose pairs and shapes they use) so that only these pages depend on them.
#pragma once

#include "ui/styles.h"

namespace vestral_desktop::ui::style {

// The `const Text&` names are other names for shared styles, not copies: a change to BODY_MUTED
// reaches RESEARCH_NOTE, DECISION_ROW, DECISION_CONF and DNA_STAT_LABEL alike. To restyle one
// alone, give it a Text of its own, as RESEARCH_OK has.
inline constexpr const Text& RESEARCH_NOTE = BODY_MUTED;
inline constexpr Text RESEARCH_OK{theme::PRIMARY_ACTIVE, 14};
inline constexpr const Text& RESEARCH_WARN = WARN_BODY;
inline constexpr const Text& RESEARCH_BUSY = BODY_FAINT;
inline constexpr Text RESEARCH_CODE{theme::INK, 13, 400, true};
inline constexpr Box RESEARCH_PANEL{theme::SURFACE, theme::HAIRLINE, 10, 10, 12};
inline constexpr Box RESEARCH_CODE_BOX{theme::MUTED_FILL, TRANSPARENT, 8, 10, 12};
inline constexpr const Text& DECISION_LABEL = BODY_SEMIBOLD;
inline constexpr const Text& DECISION_HINT = FAINT_NOTE;
inline constexpr const Text& DECISION_STATUS = BODY_FAINT;
// A chosen row differs from the others in two places that belong together: BODY instead of
// BODY_MUTED here, and PRIMARY instead of ACCENT_BORDER for its fill below.
inline constexpr const Text& DECISION_ROW = BODY_MUTED;
inline constexpr const Text& DECISION_ROW_CHOSEN = BODY;
inline constexpr const Text& DECISION_VALUE = BODY_FAINT;
inline constexpr const Text& DECISION_LEAN = BODY_SEMIBOLD;
inline constexpr const Text& DECISION_CONF = BODY_MUTED;
inline constexpr theme::Pair DECISION_TRACK = theme::MUTED_FILL;
inline constexpr theme::Pair DECISION_FILL_CHOSEN = theme::PRIMARY;
// Takes its value from the palette's border pair, so recolouring that border recolours this fill
// too.
inline constexpr theme::Pair DECISION_FILL = ACCENT_BORDER;
inline constexpr const Text& DNA_LABEL = BODY_SEMIBOLD;
inline constexpr const Text& DNA_STATUS = BODY_FAINT;
inline constexpr const Text& DNA_STAT = BODY;
inline constexpr const Text& DNA_STAT_LABEL = BODY_MUTED;
inline constexpr const Text& DNA_CELL = CODE;
inline constexpr Text DNA_CELL_HEAD{theme::MUTED_INK, 14, 400, true};
inline constexpr const Text& DNA_SEQ = CODE;
inline constexpr const Text& DNA_HEAD = BODY_SEMIBOLD;
// Same as RESEARCH_CODE_BOX except for the third value, 10 instead of 8.
inline constexpr Box DNA_SEQ_BOX{theme::MUTED_FILL, TRANSPARENT, 10, 10, 12};
// Only `.ink` is named for the hovered state, which sets it to PRIMARY_HOVER.
inline constexpr Box DNA_LINK = on_hover(
    {TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::PRIMARY, 12, 700}, {.ink = theme::PRIMARY_HOVER});

}  // namespace vestral_desktop::ui::style
