#include "ui/row_window.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

namespace vestral_desktop::ui {

namespace {

// Rows built past each end of the view, so a small scroll shows rows at once.
constexpr size_t OVERSCAN = 3;
// Windows a check may move in a row before it waits for the next scroll, resize or data: row
// lengths that differ from the estimate shift the list under the view, which could otherwise keep
// the window moving.
constexpr int SETTLE_LIMIT = 4;

void settle_layouts() {
  // A layout pass may ask its parent for one more; three rounds reach the scroll area.
  for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

}  // namespace

RowWindow::RowWindow(QBoxLayout* layout, std::function<QWidget*(const std::string& key)> make,
                     int estimate, int first)
    : layout_(layout),
      rows_(layout, std::move(make), first + 1),
      before_(new QWidget),
      after_(new QWidget),
      estimate_(estimate) {
  for (QWidget* spacer : {before_, after_}) spacer->hide();
  layout_->insertWidget(first, before_);
  layout_->insertWidget(first + 1, after_);
}

RowWindow::~RowWindow() {
  if (viewport_) viewport_->removeEventFilter(this);
}

bool RowWindow::vertical() const {
  return layout_->direction() == QBoxLayout::TopToBottom ||
         layout_->direction() == QBoxLayout::BottomToTop;
}
int RowWindow::pos(const QWidget* w) const { return vertical() ? w->y() : w->x(); }
int RowWindow::len(const QWidget* w) const { return vertical() ? w->height() : w->width(); }
int RowWindow::spacing() const { return std::max(0, layout_->spacing()); }

QAbstractScrollArea* RowWindow::area() {
  QAbstractScrollArea* found = nullptr;
  QWidget* view = nullptr;
  for (QWidget* w = layout_->parentWidget(); w && !found; w = w->parentWidget()) {
    auto* a = qobject_cast<QAbstractScrollArea*>(w->parentWidget());
    if (a && a->viewport() == w) {
      found = a;
      view = w;
    }
  }
  if (found == area_) return found;
  if (viewport_) viewport_->removeEventFilter(this);
  if (area_)
    for (QScrollBar* bar : {area_->verticalScrollBar(), area_->horizontalScrollBar()})
      disconnect(bar, nullptr, this, nullptr);
  area_ = found;
  viewport_ = view;
  if (found) {
    view->installEventFilter(this);
    QScrollBar* bar = vertical() ? found->verticalScrollBar() : found->horizontalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this] {
      if (adjusting_) return;
      settling_ = 0;
      later();
    });
  }
  return found;
}

bool RowWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == viewport_ && event->type() == QEvent::Resize) {
    settling_ = 0;
    later();
  }
  return QObject::eventFilter(watched, event);
}

size_t RowWindow::index_at(int p) const {
  const int sp = spacing();
  const int step = std::max(1, estimate_ + sp);
  const auto laid = [](const QWidget* w) { return w->testAttribute(Qt::WA_Resized); };
  // Where the list begins: the spacer before the window, else the first built row.
  int s = 0;
  if (lo_ > 0 && laid(before_))
    s = pos(before_);
  else if (!built_.empty() && laid(built_.front()))
    s = pos(built_.front());
  if (p < s) return 0;
  if (lo_ > 0) {
    const int end = s + (laid(before_) ? len(before_) : int(lo_) * step - sp) + sp;
    if (p < end) return std::min(lo_ - 1, size_t((p - s) / step));
    s = end;
  }
  for (size_t i = 0; i < built_.size(); ++i) {
    const QWidget* r = built_[i];
    const int top = laid(r) ? pos(r) : s;
    const int end = top + (laid(r) ? len(r) : estimate_) + sp;
    if (p < end) return lo_ + i;
    s = end;
  }
  return std::min(count_ - 1, hi_ + size_t(std::max(0, p - s) / step));
}

std::pair<size_t, size_t> RowWindow::wanted() {
  if (count_ == 0 || !area()) return {0, count_};
  const QPoint at = layout_->parentWidget()->mapFrom(viewport_, QPoint(0, 0));
  const int a = vertical() ? at.y() : at.x();
  const int extent = vertical() ? viewport_->height() : viewport_->width();
  // The built rows may stem from a longer list than the one synced now.
  const size_t first = std::min(count_ - 1, index_at(a));
  const size_t last = std::min(count_ - 1, std::max(first, index_at(a + std::max(0, extent - 1))));
  // A window that still covers the view stays, so small scrolls build nothing.
  if (lo_ <= first && last < hi_ && hi_ <= count_) return {lo_, hi_};
  return {first > OVERSCAN ? first - OVERSCAN : 0, std::min(count_, last + 1 + OVERSCAN)};
}

void RowWindow::apply(size_t lo, size_t hi) {
  std::vector<std::string> keys;
  keys.reserve(hi - lo);
  for (size_t i = lo; i < hi; ++i) keys.push_back(key_(i));
  const auto rows = rows_.sync(keys);
  built_.assign(rows.begin(), rows.end());
  lo_ = lo;
  hi_ = hi;
  for (size_t i = 0; i < rows.size(); ++i) {
    // A new row would be shown on the next turn of the event loop only, and left out of the
    // layout until then; shown now, it is laid out (and measured) with the rest.
    QWidget* r = rows[i];
    if (!r->testAttribute(Qt::WA_WState_ExplicitShowHide) && r->parentWidget() &&
        r->parentWidget()->isVisible())
      r->show();
    fill_(lo + i, r);
  }

  const int64_t step = estimate_ + spacing();
  const auto stand_in = [&](QWidget* spacer, size_t n) {
    spacer->setVisible(n > 0);
    if (n == 0) return;
    const int length = int(std::min<int64_t>(QWIDGETSIZE_MAX, int64_t(n) * step - spacing()));
    if (vertical())
      spacer->setFixedHeight(length);
    else
      spacer->setFixedWidth(length);
  };
  stand_in(before_, lo);
  stand_in(after_, count_ - hi);
  spaced_by_ = estimate_;
}

void RowWindow::measure() {
  // Every row laid out so far tells the length the others likely have; the mean of them all
  // moves less and less, so the spacers (and what lies below them) stop shifting.
  for (const QWidget* r : built_)
    if (r->testAttribute(Qt::WA_Resized) && len(r) > 0) {
      measured_sum_ += len(r);
      ++measured_;
    }
  if (measured_ > 0) estimate_ = int((measured_sum_ + measured_ / 2) / measured_);
}

void RowWindow::sync(size_t count, Key key, Fill fill) {
  count_ = count;
  key_ = std::move(key);
  fill_ = std::move(fill);
  settling_ = 0;
  const auto [lo, hi] = wanted();
  apply(lo, hi);
  later();
}

void RowWindow::later() {
  if (pending_) return;
  pending_ = true;
  QTimer::singleShot(0, this, [this] { check(); });
}

void RowWindow::check() {
  pending_ = false;
  if (!key_ || !layout_->parentWidget()->isVisible()) return;
  settle_layouts();
  measure();
  const auto [lo, hi] = wanted();
  if (lo == lo_ && hi == hi_ && std::abs(estimate_ - spaced_by_) < 1) return;
  // Keep the first row in view where it is on screen, whatever the spacers above it became.
  std::string anchor;
  int anchor_at = 0;
  if (viewport_)
    for (size_t i = 0; i < built_.size() && anchor.empty(); ++i) {
      const QWidget* r = built_[i];
      const QPoint at = r->mapTo(viewport_, QPoint(0, 0));
      const int top = vertical() ? at.y() : at.x();
      if (r->testAttribute(Qt::WA_Resized) && top + len(r) > 0) {
        anchor = key_(lo_ + i);
        anchor_at = top;
      }
    }
  apply(lo, hi);
  if (const QWidget* row = anchor.empty() ? nullptr : rows_.find(anchor)) {
    settle_layouts();
    const QPoint at = row->mapTo(viewport_, QPoint(0, 0));
    const int moved = (vertical() ? at.y() : at.x()) - anchor_at;
    QScrollBar* bar = vertical() ? area_->verticalScrollBar() : area_->horizontalScrollBar();
    if (moved != 0 && row->testAttribute(Qt::WA_Resized)) {
      adjusting_ = true;
      bar->setValue(bar->value() + moved);
      adjusting_ = false;
    }
  }
  // The new rows are laid out on the next turn; look again then.
  if (++settling_ < SETTLE_LIMIT) later();
}

QWidget* RowWindow::reveal(size_t index) {
  if (index >= count_) return nullptr;
  if (index < lo_ || index >= hi_)
    apply(index > OVERSCAN ? index - OVERSCAN : 0, std::min(count_, index + 1 + OVERSCAN));
  QWidget* row = built_[index - lo_];
  settle_layouts();
  if (auto* scroll = qobject_cast<QScrollArea*>(area())) scroll->ensureWidgetVisible(row, 0, 0);
  return row;
}

}  // namespace vestral_desktop::ui
