// A vertically scrolling box as tall as its content at its width, up to a maximum height, past
// which it scrolls. A plain scroll area measures its content once and keeps that size; this one
// measures again whenever the content's layout changes or its own width does (wrapped text grows
// taller when narrower). Used by lists whose rows the data decides.
#pragma once

#include <QScrollArea>

namespace vestral_desktop::ui {

class FitScroll : public QScrollArea {
 public:
  // Takes `content` as its widget; `max_height` is the tallest it grows.
  FitScroll(QWidget* content, int max_height);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int max_height_;
};

}  // namespace vestral_desktop::ui
