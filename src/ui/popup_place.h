// Where a floating panel (a menu, a picker, a list) lies next to the control that opened it, so
// that it stays wholly inside the window at every window size: on its preferred side of the
// control where it fits, on the other side where only that fits, otherwise moved to lie inside
// the window, and never taller than the window (a taller panel scrolls within itself). Used by
// every panel a page floats over itself.
#pragma once

#include <QRect>
#include <QSize>
#include <QWidget>
#include <functional>

namespace vestral_desktop::ui::popup_place {

enum class Side { Below, Above };

// The panel's geometry for a panel that wants `size`, next to `anchor` (both in the coordinates
// of the area it floats in, `area` wide and high), `gap` px from it. `x` is the left edge the
// panel wants; it is moved left or right only as far as needed to lie inside.
QRect place(QRect anchor, int x, QSize size, QSize area, Side prefer, int gap);
// The same where the caller gives the two places itself: the top edge the panel takes below its
// control and the one it takes above (a menu that opens over its own trigger).
QRect place_between(int below_top, int above_top, int x, QSize size, QSize area, Side prefer);

// Calls `again` whenever `anchor` or any of its parents up to its window moves or is resized,
// and whenever `panel`'s parent is resized, for as long as `panel` lives: a panel follows its
// control when the page scrolls or the window changes size.
void follow(QWidget* panel, QWidget* anchor, std::function<void()> again);

}  // namespace vestral_desktop::ui::popup_place
