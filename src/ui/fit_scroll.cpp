#include "ui/fit_scroll.h"

#include <QEvent>
#include <QResizeEvent>
#include <algorithm>

namespace vestral_desktop::ui {

FitScroll::FitScroll(QWidget* content, int max_height) : max_height_(max_height) {
  setWidgetResizable(true);
  // Tab goes to the controls inside, which the area brings into view; it is no stop itself.
  setFocusPolicy(Qt::NoFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setWidget(content);
  // setWidget turns the content's fill on, and the viewport fills too: both would paint the
  // window's colour over the box's own background.
  content->setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  content->installEventFilter(this);
}

QSize FitScroll::sizeHint() const {
  const int frame = 2 * frameWidth();
  const int w = viewport()->width() > 0 ? viewport()->width() : 600;
  const QWidget* content = widget();
  const int h =
      content->hasHeightForWidth() ? content->heightForWidth(w) : content->sizeHint().height();
  return {w + frame, std::min(max_height_, h + frame)};
}

QSize FitScroll::minimumSizeHint() const { return {0, sizeHint().height()}; }

bool FitScroll::eventFilter(QObject* watched, QEvent* event) {
  if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
  return QScrollArea::eventFilter(watched, event);
}

void FitScroll::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  if (event->oldSize().width() != event->size().width()) updateGeometry();
}

}  // namespace vestral_desktop::ui
