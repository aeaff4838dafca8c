// The palette: every colour pair the views draw with. The theme's roles (ink, paper, surface,
// hairline, the accents) are in `ui/theme.h`; these are the pairs beyond them. A style names a
// pair of the palette, never a colour of its own.
#pragma once

#include "ui/theme.h"

namespace vestral_desktop::ui::style {

inline constexpr theme::Pair TRANSPARENT{0x00000000u, 0x00000000u};
// White in both themes: text on the accent gradient.
inline constexpr theme::Pair ON_PRIMARY{theme::hex("#ffffff"), theme::hex("#ffffff")};
inline constexpr theme::Pair OK_GREEN{theme::hex("#1a8a56"), theme::hex("#34c07f")};
inline constexpr theme::Pair IDLE_GREY{theme::hex("#8a857c"), theme::hex("#7a746b")};
// The caution amber of warnings short of an error (a model not downloaded, the flagship tier).
inline constexpr theme::Pair CAUTION_AMBER{theme::hex("#b4530a"), theme::hex("#f0a63c")};
inline constexpr theme::Pair WARN_AMBER{theme::hex("#a9710a"), theme::hex("#d9a441")};
inline constexpr theme::Pair ERROR_ORANGE{theme::hex("#c2410c"), theme::hex("#e8804f")};
inline constexpr theme::Pair RECOMMENDED_RED{theme::hex("#b23a2a"), theme::hex("#e2735f")};
// The accent border of outlined controls when active and of hovered ones.
inline constexpr theme::Pair ACCENT_BORDER{theme::hex("#5b7bb0"), theme::hex("#8fa8d0")};
// The border of an enabled capability card under the pointer.
inline constexpr theme::Pair CAP_CARD_HOVER{theme::hex("#8fa8d0"), theme::hex("#5b7bb0")};
// The small shadow under the chosen settings segment (cast 1 px down with a 2 px blur) and
// under floating lists.
inline constexpr theme::Pair SEGMENT_SHADOW{theme::hex("#1e1c281f"), theme::hex("#0806108a")};
inline constexpr const theme::Pair& POPUP_SHADOW = SEGMENT_SHADOW;
// The engine sphere: its words and its glow while up and at rest.
inline constexpr const theme::Pair& SPHERE_INK = ON_PRIMARY;
inline constexpr theme::Pair SPHERE_INK_SOFT{theme::hex("#ffffffcc"), theme::hex("#ffffffcc")};
inline constexpr theme::Pair SPHERE_SHADOW_UP{theme::hex("#4f79ac70"), theme::hex("#4f79acd0")};
inline constexpr theme::Pair SPHERE_SHADOW_IDLE{theme::hex("#4f79ac5c"), theme::hex("#4f79ac5c")};

}  // namespace vestral_desktop::ui::style
