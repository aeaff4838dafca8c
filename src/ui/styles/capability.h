// Styles of the capability workspace: its tabs, model gate and model bar; built on the kit's boxes,
// the text scale and the palette in `ui/styles.h`.
#pragma once

#include "ui/styles.h"

namespace vestral_desktop::ui::style {

// The dot on a sub-ability tab whose work runs, in the accent.
inline constexpr Box BUSY_DOT{theme::PRIMARY, TRANSPARENT, 3};

inline constexpr const Text& CAP_BACK = BODY_MUTED;
inline constexpr const Text& CAP_BACK_HOVER = BODY_ACCENT;
inline constexpr const Text& CAP_UNAVAILABLE = BODY;
inline constexpr const Text& GATE_TITLE = BODY_BOLD;
inline constexpr const Text& GATE_DETAIL = NOTE;
inline constexpr const Text& GATE_FAILURE = ERROR_NOTE;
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
inline constexpr Box OUTLINE_BTN_ON =
    with_ring({theme::SURFACE, ACCENT_BORDER, 11, 8, 16, theme::PRIMARY, 14, 700});
inline constexpr Box ON_DEVICE_PILL{theme::ACCENT_TINT,    TRANSPARENT, 9,  2, 8,
                                    theme::PRIMARY_ACTIVE, 12,          500};
inline constexpr Box BAR_LINK{TRANSPARENT,           TRANSPARENT, 0,   0,   0,
                              theme::PRIMARY_ACTIVE, 14,          500, true};
inline constexpr Box BAR_STATE{TRANSPARENT, TRANSPARENT, 0, 0, 0, theme::MUTED_INK, 14};
inline constexpr Box CPU_NOTE_ROW{TRANSPARENT, TRANSPARENT, 0, 8, 16, theme::MUTED_INK, 12};

}  // namespace vestral_desktop::ui::style
