// A row of controls in two groups, the first packed left and the second right, as a bar of
// choices followed by its actions. While the row is wide enough both groups share one line;
// in a narrower row (the smallest window, longer English labels) the second group moves to a line
// of its own below, still packed right, instead of pushing the page wider than the window.
#pragma once

#include <QHBoxLayout>
#include <QWidget>

namespace vestral_desktop::ui {

class WrapRow : public QWidget {
 public:
  // `gap`: between the controls of a group and between the two groups on one line;
  // `line_gap`: between the two lines once the row wraps.
  explicit WrapRow(int gap, int line_gap = 8, QWidget* parent = nullptr);

  // Adds a control at the end of the first group, or of the second.
  void add_start(QWidget* widget);
  void add_end(QWidget* widget);
  QHBoxLayout* start() const { return start_; }
  QHBoxLayout* end() const { return end_; }
  bool wrapped() const;

 private:
  QHBoxLayout* start_;
  QHBoxLayout* end_;
};

}  // namespace vestral_desktop::ui
