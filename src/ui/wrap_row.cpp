/*
 * Lays out two groups of controls on one line, or on two when their preferred widths do not fit.
 * WrapRow creates a box for each group and hands both to a private layout, whose place() does all
 * the arithmetic: Qt first asks for the height at a width, which runs it without moving anything,
 * and then sets the geometry, which runs it again and applies the result. Using one routine for
 * both keeps the reserved height equal to the height used.
 */
#include "ui/wrap_row.h"

#include <QLayout>
#include <QWidgetItem>
#include <algorithm>

namespace vestral_desktop::ui {

namespace {

// Places the two group boxes: side by side when their preferred widths fit, else one above the
// other with the second packed right.
class TwoGroupLayout : public QLayout {
 public:
  TwoGroupLayout(QWidget* parent, int gap, int line_gap)
      : QLayout(parent), gap_(gap), line_gap_(line_gap) {
    setContentsMargins(0, 0, 0, 0);
  }
  // Frees the layout items only; the group widgets are children of the row and are deleted with
  // it.
  ~TwoGroupLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }

  void addItem(QLayoutItem* item) override { items_.append(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int i) const override { return i >= 0 && i < count() ? items_[i] : nullptr; }
  QLayoutItem* takeAt(int i) override {
    if (i < 0 || i >= count()) return nullptr;
    QLayoutItem* item = items_.takeAt(i);
    invalidate();
    return item;
  }
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
  // The preferred size is that of a single line, the same sum wrapped() compares with the width.
  // The gap is added once there is a width before it: 120 and 80 with a gap of 8 give 208.
  QSize sizeHint() const override {
    int w = 0, h = 0;
    for (const QLayoutItem* item : shown()) {
      w += item->sizeHint().width() + (w > 0 ? gap_ : 0);
      h = std::max(h, item->sizeHint().height());
    }
    return {w, h};
  }
  // As narrow as the wider group; the height a width needs comes from heightForWidth, so the
  // least height is one line's.
  QSize minimumSize() const override {
    int w = 0, h = 0;
    for (const QLayoutItem* item : shown()) {
      w = std::max(w, item->minimumSize().width());
      h = std::max(h, item->minimumSize().height());
    }
    return {w, h};
  }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    place(rect, true);
  }
  bool wrapped(int width) const {
    const auto items = shown();
    if (items.size() < 2) return false;
    // An exact fit stays on one line: groups of 120 and 80 with a gap of 8 share a line at 208 and
    // wrap at 207.
    return items[0]->sizeHint().width() + gap_ + items[1]->sizeHint().width() > width;
  }

 private:
  // A widget item is empty while its widget is hidden, so a hidden group takes up neither a gap
  // nor a line.
  QList<QLayoutItem*> shown() const {
    QList<QLayoutItem*> out;
    for (QLayoutItem* item : items_)
      if (!item->isEmpty()) out.append(item);
    return out;
  }
  // Returns the height used.
  int place(const QRect& area, bool apply) const {
    const auto items = shown();
    if (items.isEmpty()) return 0;
    const auto height_at = [](const QLayoutItem* item, int w) {
      return item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height();
    };
    // A lone visible group, whichever it is, gets the full width.
    if (items.size() == 1) {
      const int h = height_at(items[0], area.width());
      if (apply) items[0]->setGeometry(QRect(area.left(), area.top(), area.width(), h));
      return h;
    }
    QLayoutItem* first = items[0];
    QLayoutItem* second = items[1];
    // Capped so that a second group wider than the row is squeezed to it instead of starting left
    // of its edge.
    const int second_w = std::min(second->sizeHint().width(), area.width());
    if (!wrapped(area.width())) {
      // The first group takes what remains: at 300 wide with a gap of 8 and a second group of 80
      // it gets 212, and the second starts at 220.
      const int first_w = area.width() - gap_ - second_w;
      const int h = std::max(height_at(first, first_w), height_at(second, second_w));
      if (apply) {
        const int h1 = height_at(first, first_w), h2 = height_at(second, second_w);
        // The shorter group is centred on the line: at a height of 24 in a line of 32 it sits 4 px
        // down.
        first->setGeometry(QRect(area.left(), area.top() + (h - h1) / 2, first_w, h1));
        second->setGeometry(
            QRect(area.right() + 1 - second_w, area.top() + (h - h2) / 2, second_w, h2));
      }
      return h;
    }
    const int h1 = height_at(first, area.width()), h2 = height_at(second, second_w);
    if (apply) {
      first->setGeometry(QRect(area.left(), area.top(), area.width(), h1));
      // QRect::right() is the last pixel inside, hence the + 1 to line up with the right edge.
      second->setGeometry(
          QRect(area.right() + 1 - second_w, area.top() + h1 + line_gap_, second_w, h2));
    }
    return h1 + line_gap_ + h2;
  }

  QList<QLayoutItem*> items_;
  int gap_;
  int line_gap_;
};

QHBoxLayout* group(QWidget* box, int gap) {
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(gap);
  return row;
}

}  // namespace

WrapRow::WrapRow(int gap, int line_gap, QWidget* parent) : QWidget(parent) {
  auto* layout = new TwoGroupLayout(this, gap, line_gap);
  auto* first = new QWidget;
  auto* second = new QWidget;
  // The order matters: place() treats the first item as the left group and the second as the right
  // one.
  layout->addWidget(first);
  layout->addWidget(second);
  start_ = group(first, gap);
  // The first group takes the line's spare width and packs its controls left.
  start_->addStretch(1);
  end_ = group(second, gap);
}

// Inserts before the trailing stretch, which must stay last to keep the controls packed left: the
// first control goes to index 0, the next to 1.
void WrapRow::add_start(QWidget* widget) { start_->insertWidget(start_->count() - 1, widget); }

void WrapRow::add_end(QWidget* widget) { end_->addWidget(widget); }

// The cast relies on the constructor having installed this layout. The answer is for the row's
// present width, so it can change with each resize.
bool WrapRow::wrapped() const {
  return static_cast<const TwoGroupLayout*>(layout())->wrapped(contentsRect().width());
}

}  // namespace vestral_desktop::ui
