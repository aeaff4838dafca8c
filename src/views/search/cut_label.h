// A one-line label that cuts its text at the end to the width it gets, and shows the whole text
// as its tooltip when cut. Used by the names of knowledge bases, scope chips and hits.
#pragma once

#include <QLabel>

namespace vestral_desktop::views::search {

class CutLabel : public QLabel {
 public:
  CutLabel() {
    setTextFormat(Qt::PlainText);
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  void set_full(const QString& text) {
    if (text == full_) return;
    full_ = text;
    setToolTip(text);
    refit();
  }
  const QString& full() const { return full_; }
  QSize sizeHint() const override {
    return {fontMetrics().horizontalAdvance(full_) + 2, QLabel::sizeHint().height()};
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    refit();
  }
  void changeEvent(QEvent* e) override {
    QLabel::changeEvent(e);
    if (e->type() == QEvent::FontChange) refit();
  }

 private:
  void refit() { setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, width()))); }
  QString full_;
};

}  // namespace vestral_desktop::views::search
