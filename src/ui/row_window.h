// A long list of widget rows of which only the part in view, and a few rows around it, exists as
// widgets. The rows before and after that window are stood in for by two spacers as long as those
// rows would be (their count times the mean length of the rows built so far), so the scroll bar
// and the page's layout behave as if every row were there, while ten thousand rows cost as much
// as the dozen on screen. Scrolling, a resize of the view and new data move the window; a row
// that stays in it keeps its widget (rows are kept by key, as KeyedRows does). The list scrolls in
// the nearest scroll area around it, along its layout's direction (top to bottom or left to
// right); a list outside any scroll area builds every row.
#pragma once

#include <QBoxLayout>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui/keyed_rows.h"

class QAbstractScrollArea;

namespace vestral_desktop::ui {

class RowWindow : public QObject {
 public:
  using Key = std::function<std::string(size_t index)>;
  using Fill = std::function<void(size_t index, QWidget* row)>;

  // Rows go into `layout` from index `first` on. `estimate` is the length of a row along the
  // layout (px) until rows were measured.
  RowWindow(QBoxLayout* layout, std::function<QWidget*(const std::string& key)> make, int estimate,
            int first = 0);
  ~RowWindow() override;

  // The list now has `count` rows; `key` and `fill` are kept and called again for the rows the
  // window takes in later. `fill` runs for every built row, so it should skip unchanged rows.
  void sync(size_t count, Key key, Fill fill);
  QWidget* find(const std::string& key) const { return rows_.find(key); }
  // The built rows are those from `begin()` up to, not including, `end()`.
  size_t begin() const { return lo_; }
  size_t end() const { return hi_; }
  // Builds the row at `index` and scrolls it into view; null when there is no such row.
  QWidget* reveal(size_t index);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool vertical() const;
  int pos(const QWidget* w) const;
  int len(const QWidget* w) const;
  int spacing() const;
  QAbstractScrollArea* area();
  size_t index_at(int p) const;
  std::pair<size_t, size_t> wanted();
  void apply(size_t lo, size_t hi);
  void measure();
  void later();
  void check();

  QBoxLayout* layout_;
  KeyedRows<QWidget> rows_;
  QWidget* before_;
  QWidget* after_;
  int estimate_;
  size_t count_ = 0;
  Key key_;
  Fill fill_;
  size_t lo_ = 0, hi_ = 0;
  std::vector<QWidget*> built_;
  QPointer<QAbstractScrollArea> area_;
  QPointer<QWidget> viewport_;
  int spaced_by_ = 0;  // the estimate the spacers were last sized with
  int64_t measured_sum_ = 0;
  int64_t measured_ = 0;
  bool pending_ = false;
  bool adjusting_ = false;  // the window moves the scroll bar itself
  int settling_ = 0;        // windows moved by checks since the last outside change
};

// RowWindow with rows of one widget type.
template <typename Row>
class WindowedRows {
 public:
  WindowedRows(QBoxLayout* layout, std::function<Row*(const std::string& key)> make, int estimate,
               int first = 0)
      : window_(
            layout, [make = std::move(make)](const std::string& k) -> QWidget* { return make(k); },
            estimate, first) {}

  void sync(size_t count, RowWindow::Key key, std::function<void(size_t index, Row* row)> fill) {
    window_.sync(count, std::move(key), [fill = std::move(fill)](size_t i, QWidget* row) {
      fill(i, static_cast<Row*>(row));
    });
  }
  Row* find(const std::string& key) const { return static_cast<Row*>(window_.find(key)); }
  Row* reveal(size_t index) { return static_cast<Row*>(window_.reveal(index)); }
  size_t begin() const { return window_.begin(); }
  size_t end() const { return window_.end(); }

 private:
  RowWindow window_;
};

}  // namespace vestral_desktop::ui
