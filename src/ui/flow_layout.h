// A layout that sets its widgets in a row and wraps them to further lines when the width runs
// out, with one gap between items and between lines. Each item keeps its own size (its height for
// its width); a line is as tall as its tallest item and the others are centred in it. Used for
// rows of cards and pills whose number the data decides.
#pragma once

#include <QLayout>
#include <QList>

namespace vestral_desktop::ui {

class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent, int gap);
  ~FlowLayout() override;

  // Puts `widget` before the item at `index` (at the end when `index` is out of range), as a box
  // layout does, so keyed rows can keep their order in it.
  void insertWidget(int index, QWidget* widget);
  // Packs every line against the right edge instead of the left.
  void set_align_end(bool end) {
    align_end_ = end;
    invalidate();
  }

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;

  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;
  void invalidate() override;

 private:
  // Lays the items out inside `area`; moves them only when `apply`. Returns the height used.
  int place(const QRect& area, bool apply) const;

  QList<QLayoutItem*> items_;
  int gap_;
  bool align_end_ = false;
  mutable int cached_width_ = -1;
  mutable int cached_height_ = 0;
};

}  // namespace vestral_desktop::ui
