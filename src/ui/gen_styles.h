// Named styles of the generation pages (image, SVG; video and music reuse them): small and
// extra-small muted lines, the result preview and reference thumbnail frames, the SVG drop zone
// and the extra-small muted links. Kept beside styles.h so the many views that include that file
// do not all rebuild when a generation style changes.
#pragma once

#include "ui/styles.h"

namespace vestral_desktop::ui::style {

inline constexpr const Text& GEN_MUTED = BODY_FAINT;
inline constexpr const Text& GEN_MUTED_XS = FAINT_NOTE;
inline constexpr const Text& GEN_ATTRIBUTION = BODY;
inline constexpr const Text& GEN_DROP_LINE = BODY_MEDIUM;

inline constexpr Box GEN_PREVIEW{TRANSPARENT, theme::HAIRLINE, 11};
inline constexpr Box GEN_THUMB{TRANSPARENT, theme::HAIRLINE, 6};
inline constexpr Box GEN_DROP{theme::MUTED_FILL, theme::HAIRLINE, 12, 20, 16};
inline constexpr Box GEN_LINK{TRANSPARENT, TRANSPARENT, 0, 0, 0, IDLE_GREY, 12, 400, true};

}  // namespace vestral_desktop::ui::style
