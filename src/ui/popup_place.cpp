/*
 * Computes where a floating panel goes and keeps it there as its surroundings move. place turns an
 * anchor into two candidate top edges, and place_between picks one and clamps the result to the
 * area. follow does no placing itself: it hangs an event filter on the widgets around the anchor
 * and calls back, so the caller can place the panel again.
 */
#include "ui/popup_place.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <algorithm>

namespace vestral_desktop::ui::popup_place {

QRect place(QRect anchor, int x, QSize size, QSize area, Side prefer, int gap) {
  const int h = std::min(size.height(), area.height());
  return place_between(anchor.bottom() + 1 + gap, anchor.top() - gap - h, x, size, area, prefer);
}

QRect place_between(int below, int above, int x, QSize size, QSize area, Side prefer) {
  const int h = std::min(size.height(), area.height());
  const int w = std::min(size.width(), area.width());
  // With an area 300 high, below 134, above -104 and h 200, neither side fits (334 > 300, -104 <
  // 0). Side::Below then keeps 134, and the clamp moves it to 100, over the control.
  const bool fits_below = below + h <= area.height();
  const bool fits_above = above >= 0;
  int y;
  if (prefer == Side::Below)
    y = fits_below || !fits_above ? below : above;
  else
    y = fits_above || !fits_below ? above : below;
  y = std::clamp(y, 0, area.height() - h);
  x = std::clamp(x, 0, std::max(0, area.width() - w));
  return {x, y, w, h};
}

namespace {

class Follower : public QObject {
 public:
  Follower(QWidget* panel, std::function<void()> again)
      : QObject(panel), again_(std::move(again)) {}
  void watch(QWidget* w) {
    if (!w) return;
    w->installEventFilter(this);
    watched_.push_back(w);
  }
  ~Follower() override {
    for (const QPointer<QWidget>& w : watched_)
      if (w) w->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    // The callback may itself move or resize a watched widget; busy_ keeps that from calling it
    // again without end.
    if ((e->type() == QEvent::Move || e->type() == QEvent::Resize) && !busy_) {
      busy_ = true;
      again_();
      busy_ = false;
    }
    return QObject::eventFilter(watched, e);
  }

 private:
  std::function<void()> again_;
  std::vector<QPointer<QWidget>> watched_;
  bool busy_ = false;
};

}  // namespace

void follow(QWidget* panel, QWidget* anchor, std::function<void()> again) {
  // One follower per panel: opening it again replaces the last one.
  const QObjectList children = panel->children();
  // Walks a copy of the child list, since each delete changes the panel's own. Follower has no
  // Q_OBJECT, hence dynamic_cast.
  for (QObject* child : children)
    if (auto* old = dynamic_cast<Follower*>(child)) delete old;
  auto* f = new Follower(panel, std::move(again));
  for (QWidget* w = anchor; w; w = w->parentWidget()) {
    f->watch(w);
    if (w->isWindow()) break;
  }
  if (panel->parentWidget() && panel->parentWidget() != anchor->window())
    f->watch(panel->parentWidget());
}

}  // namespace vestral_desktop::ui::popup_place
