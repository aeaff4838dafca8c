#include "ui/flow_layout.h"

#include <QWidget>
#include <QWidgetItem>
#include <algorithm>

namespace vestral_desktop::ui {

namespace {

// An item's own size when the line offers `room` of width: its preferred width within its
// bounds, and its height at that width.
QSize own_size(const QLayoutItem* item, int room) {
  const QSize min = item->minimumSize(), max = item->maximumSize();
  const int w = std::clamp(std::min(item->sizeHint().width(), room), min.width(),
                           std::max(min.width(), max.width()));
  const int h = item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height();
  return {w, std::clamp(h, min.height(), std::max(min.height(), max.height()))};
}

}  // namespace

FlowLayout::FlowLayout(QWidget* parent, int gap) : QLayout(parent), gap_(gap) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::insertWidget(int index, QWidget* widget) {
  addChildWidget(widget);
  if (index < 0 || index > count()) index = count();
  items_.insert(index, new QWidgetItem(widget));
  invalidate();
}

void FlowLayout::addItem(QLayoutItem* item) {
  items_.append(item);
  invalidate();
}

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[index] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_.takeAt(index);
  invalidate();
  return item;
}

void FlowLayout::invalidate() {
  cached_width_ = -1;
  QLayout::invalidate();
}

int FlowLayout::place(const QRect& area, bool apply) const {
  struct Placed {
    QLayoutItem* item;
    QSize size;
  };
  std::vector<Placed> line;
  // The items' left edges in the current line, set once the line's height is known.
  std::vector<int> lefts;
  int x = 0, y = 0, line_h = 0;
  const auto flush = [&] {
    const int shift = align_end_ && !line.empty()
                          ? std::max(0, area.width() - lefts.back() - line.back().size.width())
                          : 0;
    if (apply)
      for (size_t i = 0; i < line.size(); ++i)
        line[i].item->setGeometry(
            QRect(QPoint(area.left() + shift + lefts[i],
                         area.top() + y + (line_h - line[i].size.height()) / 2),
                  line[i].size));
    line.clear();
    lefts.clear();
  };
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize size = own_size(item, area.width());
    if (!line.empty() && x + size.width() > area.width()) {
      flush();
      y += line_h + gap_;
      x = 0;
      line_h = 0;
    }
    line.push_back({item, size});
    lefts.push_back(x);
    x += size.width() + gap_;
    line_h = std::max(line_h, size.height());
  }
  flush();
  return y + line_h;
}

int FlowLayout::heightForWidth(int width) const {
  if (width != cached_width_) {
    const QMargins m = contentsMargins();
    cached_height_ =
        place(QRect(0, 0, width - m.left() - m.right(), 0), false) + m.top() + m.bottom();
    cached_width_ = width;
  }
  return cached_height_;
}

// One line of every item: the width asked for when there is room for all of them.
QSize FlowLayout::sizeHint() const {
  int w = 0, h = 0, shown = 0;
  for (const QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize s = own_size(item, QWIDGETSIZE_MAX);
    w += s.width();
    h = std::max(h, s.height());
    ++shown;
  }
  const QMargins m = contentsMargins();
  return {w + std::max(0, shown - 1) * gap_ + m.left() + m.right(), h + m.top() + m.bottom()};
}

// As narrow as the widest item: below that an item would be cut rather than wrapped.
QSize FlowLayout::minimumSize() const {
  int w = 0;
  for (const QLayoutItem* item : items_)
    if (!item->isEmpty()) w = std::max(w, item->minimumSize().width());
  const QMargins m = contentsMargins();
  const int width = w + m.left() + m.right();
  return {width, heightForWidth(width)};
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  place(contentsRect(), true);
}

}  // namespace vestral_desktop::ui
