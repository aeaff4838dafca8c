// The window's click-away layer closes an open popup on a click anywhere else. Two kinds of
// widget stand apart from it: the floating panel of a popup, which the window raises above the
// layer whenever the layer comes up, and the controls that open and switch a popup (a picker's
// boxes), which a click on the layer still reaches. The frame and the pages that open popups
// call these.
#pragma once

#include <QAbstractButton>
#include <QPoint>
#include <QWidget>

namespace vestral_desktop::views::click_away {

void float_above(QWidget* panel);
bool floats_above(const QWidget* w);

void reach_through(QAbstractButton* control);
// The shown control marked to be reached through the layer at `at` (in `top`'s coordinates).
QAbstractButton* reached_at(QWidget* top, QPoint at);

}  // namespace vestral_desktop::views::click_away
