#include "views/click_away.h"

namespace vestral_desktop::views::click_away {

namespace {
const char* const FLOATS = "orvalis-floats-above-click-away";
const char* const REACHED = "orvalis-reached-through-click-away";
}  // namespace

void float_above(QWidget* panel) { panel->setProperty(FLOATS, true); }

bool floats_above(const QWidget* w) { return w->property(FLOATS).toBool(); }

void reach_through(QAbstractButton* control) { control->setProperty(REACHED, true); }

QAbstractButton* reached_at(QWidget* top, QPoint at) {
  // Only where it shows: a control scrolled out of its list lies under other parts of the page.
  for (QAbstractButton* b : top->findChildren<QAbstractButton*>())
    if (b->property(REACHED).toBool() && b->isVisible() &&
        b->visibleRegion().contains(b->mapFrom(top, at)))
      return b;
  return nullptr;
}

}  // namespace vestral_desktop::views::click_away
