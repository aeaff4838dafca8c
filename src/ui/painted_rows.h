// A long list of one-line rows drawn by a single widget. Only the rows inside the exposed area
// are painted, so a list of hundreds or thousands of rows costs one widget and a few dozen text
// draws, where a widget per row part would cost a style and a layout pass each. A row is a key,
// an indent, texts on the left (the first one is cut to the room left) and texts on the right;
// a click on a clickable row hands its key to the listener. With clickable rows the list is a tab
// stop: Up and Down move between them, Space or Enter clicks the one marked by the kit's ring.
// Screen readers hear a list with one item per row.
#pragma once

#include <QFont>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "ui/access.h"
#include "ui/styles.h"

namespace vestral_desktop::ui {

struct PaintedCell {
  QString text;
  style::Text look;
};

// The font a text look draws with.
QFont font_of(const style::Text& look);
bool same(const PaintedCell& a, const PaintedCell& b);
bool same(const std::vector<PaintedCell>& a, const std::vector<PaintedCell>& b);

struct PaintedRow {
  std::string key;
  int indent = 0;
  std::vector<PaintedCell> left;   // the first cell is cut with "…" when the row is too narrow
  std::vector<PaintedCell> right;  // drawn from the right edge leftwards, last cell outermost
  bool clickable = false;
  QString tooltip;  // shown while the pointer is over the row
};

class PaintedRows : public QWidget, public access::RowList {
 public:
  explicit PaintedRows(int row_height, QWidget* parent = nullptr);

  // Replaces the rows; repaints only when they differ from the ones shown.
  void set_rows(std::vector<PaintedRow> rows);
  void on_click(std::function<void(const std::string& key)> listener) {
    listener_ = std::move(listener);
  }

  const std::vector<PaintedRow>& rows() const { return rows_; }
  // The area of the row with `key` (empty when there is none), for pointers and tests.
  QRect row_rect(const std::string& key) const;
  // The key of the row under `point`, empty when none.
  std::string key_at(QPoint point) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

  int access_row_count() const override { return int(rows_.size()); }
  QString access_row_name(int row) const override;
  QRect access_row_rect(int row) const override;
  bool access_row_clickable(int row) const override;
  void access_row_press(int row) override;
  // The row the keys act on, -1 when none.
  int current() const { return current_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool event(QEvent* event) override;

 private:
  int index_at(int y) const;
  void set_hover(int index);
  // The next clickable row from `from` in `step` direction, -1 when none.
  int clickable_from(int from, int step) const;
  void set_current(int index);

  int row_height_;
  std::vector<PaintedRow> rows_;
  std::function<void(const std::string&)> listener_;
  int hover_ = -1;
  int current_ = -1;
  bool keyboard_ring_ = false;
};

}  // namespace vestral_desktop::ui
