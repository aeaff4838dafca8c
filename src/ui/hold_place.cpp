#include "ui/hold_place.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QScrollBar>
#include <utility>

namespace vestral_desktop::ui {

namespace {

// Whether `w` shows something rather than standing in for rows not built (a bare spacer).
bool shows_content(const QWidget* w) {
  return w->metaObject() != &QWidget::staticMetaObject || w->layout() || !w->children().isEmpty();
}

}  // namespace

HoldPlace::HoldPlace(QAbstractScrollArea* area, QWidget* content, std::function<bool()> hold)
    : QObject(area), area_(area), content_(content), hold_(std::move(hold)) {
  QScrollBar* bar = area->verticalScrollBar();
  connect(bar, &QScrollBar::valueChanged, this, [this] { record(); });
  connect(bar, &QScrollBar::rangeChanged, this, [this] { restore(); });
  content->installEventFilter(this);
}

void HoldPlace::keep(QWidget* row) {
  if (!in_view(row)) return;
  watch(row);
  y_ = row->mapTo(area_->viewport(), QPoint(0, 0)).y();
}

// The row moves in the view when it or any widget between it and the content moves.
void HoldPlace::watch(QWidget* row) {
  if (row_ == row) return;
  for (QWidget* w : chain_)
    if (w) w->removeEventFilter(this);
  chain_.clear();
  row_ = row;
  for (QWidget* w = row; w && w != content_; w = w->parentWidget()) {
    w->installEventFilter(this);
    chain_.push_back(w);
  }
}

bool HoldPlace::eventFilter(QObject* watched, QEvent* event) {
  if ((event->type() == QEvent::Move && watched != content_) ||
      (watched == content_ && event->type() == QEvent::Resize))
    restore();
  return QObject::eventFilter(watched, event);
}

// What shows at the middle of the view, or the nearest content below it when a spacer or the
// gap between two rows lies there.
void HoldPlace::record() {
  if (adjusting_ || !content_ || !area_->viewport()->isAncestorOf(content_)) return;
  if (area_->verticalScrollBar()->value() <= 0) {
    watch(nullptr);
    return;
  }
  QWidget* port = area_->viewport();
  QWidget* found = nullptr;
  for (int y = port->height() / 2; y < port->height() && !found; y += 8) {
    QWidget* w = content_->childAt(content_->mapFrom(port, QPoint(port->width() / 2, y)));
    if (w && shows_content(w)) found = w;
  }
  watch(found);
  if (found) y_ = found->mapTo(port, QPoint(0, 0)).y();
}

// Whether `row` still stands in the content the area shows. A row (or the content) taken elsewhere
// keeps the filters it was given, and measuring it against a view it has left walks past the top
// of its window.
bool HoldPlace::in_view(const QWidget* row) const {
  return row && content_ && content_->isAncestorOf(row) &&
         area_->viewport()->isAncestorOf(content_);
}

void HoldPlace::restore() {
  if (adjusting_ || !row_) return;
  if (!in_view(row_)) {
    watch(nullptr);
    return;
  }
  if (!row_->isVisible()) return;
  QScrollBar* bar = area_->verticalScrollBar();
  if (hold_ && !hold_()) return;
  const int moved = row_->mapTo(area_->viewport(), QPoint(0, 0)).y() - y_;
  if (moved == 0) return;
  adjusting_ = true;
  bar->setValue(bar->value() + moved);
  adjusting_ = false;
}

}  // namespace vestral_desktop::ui
