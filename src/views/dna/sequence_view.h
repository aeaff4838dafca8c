// The wrapped continuation of a DNA run: one monospace line per piece of 60 bases, painted only
// where the view is exposed, so a continuation of a million bases scrolls as cheaply as a short
// one.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

namespace vestral_desktop::views::dna {

class SequenceView : public QWidget {
 public:
  explicit SequenceView(QWidget* parent = nullptr);
  void set_lines(std::vector<std::string> lines);
  const std::vector<std::string>& lines() const { return lines_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int line_height() const;
  std::vector<std::string> lines_;
};

}  // namespace vestral_desktop::views::dna
