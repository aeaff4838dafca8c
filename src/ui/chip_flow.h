// A row of rounded chips drawn by one widget, wrapping to further lines when the width runs out.
// A page with thousands of choices (one chip per knowledge base) costs one widget: each chip's
// text is measured once per font, a layout at a new width only adds those numbers up (and is kept
// per width), and a paint draws only the chips inside the exposed area. A button per chip would
// cost a style sheet and a layout pass each.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/access.h"
#include "ui/advance_sums.h"
#include "ui/styles.h"

class QPainter;

namespace vestral_desktop::ui {

struct Chip {
  std::string key;  // handed to the listener
  QString label;    // one line, cut with "…" to the chip's width (whole label as tooltip then)
  bool selected = false;
};

struct ChipLooks {
  style::Box off, on;  // fill, 1 px border, radius, padding and hover changes of each state
  style::Text text_off, text_on;
  int max_width = 180;  // the widest a chip grows; longer labels are cut
  int gap = 8;          // between chips and between lines
};

// Screen readers hear a list with one item per chip, saying which are selected.
class ChipFlow : public QWidget, public access::RowList {
 public:
  explicit ChipFlow(ChipLooks looks, QWidget* parent = nullptr);

  int access_row_count() const override { return int(chips_.size()); }
  QString access_row_name(int row) const override;
  QRect access_row_rect(int row) const override;
  bool access_row_clickable(int row) const override;
  bool access_row_selected(int row) const override;
  void access_row_press(int row) override;

  // Replaces the chips; lays out and repaints only when they differ from the ones shown.
  void set_chips(std::vector<Chip> chips);
  // The theme or the fonts changed.
  void restyle();
  void on_click(std::function<void(const std::string& key)> listener) {
    listener_ = std::move(listener);
  }

  const std::vector<Chip>& chips() const { return chips_; }
  // The area of the chip with `key` at the current width, empty when there is none.
  QRect chip_rect(const std::string& key) const;
  // The key of the chip under `point`, empty when none.
  std::string key_at(QPoint point) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  bool event(QEvent* event) override;

 private:
  struct Layout {
    std::vector<QRect> rects;  // one per chip, line by line
    int height = 0;
  };

  struct Face {
    QFont font;
    QFontMetrics metrics;
    AdvanceSums sums;
  };

  // A chip's fill and border, from a drawing kept per look.
  struct Body {
    QRgb fill, edge;
    int radius, height;
    qreal dpr;
    QPixmap pixmap;
  };

  Face& face(bool selected) const;
  const Layout& layout_at(int width) const;
  const Layout& current() const { return layout_at(width()); }
  // The width of the chip's label in its font, measured once.
  int advance(size_t index) const;
  int chip_height() const;
  int index_at(QPoint point) const;
  // Whether the chip's label does not fit its width at the current layout.
  bool cut(size_t index) const;
  void set_hover(int index);
  void set_focus_chip(int index);
  void click(size_t index);
  void paint_chip(QPainter& p, size_t index, const QRect& rect) const;
  void paint_body(QPainter& p, const QRect& rect, const QColor& fill, const QColor& edge,
                  int radius) const;
  void forget_layouts();

  ChipLooks looks_;
  std::vector<Chip> chips_;
  std::function<void(const std::string&)> listener_;
  mutable std::optional<Face> faces_[2];  // off, on
  mutable std::vector<Body> bodies_;
  mutable std::vector<int> advances_;  // -1 until measured
  mutable std::map<int, Layout> layouts_;
  mutable int chip_height_ = -1;
  int hover_ = -1;
  int pressed_ = -1;
  int focus_ = -1;     // the chip keys act on while the widget holds focus
  bool ring_ = false;  // the focus came or moved by the keyboard: its chip shows the ring
};

}  // namespace vestral_desktop::ui
