/*
 * Draws lines of text one under another in a widget as tall as all of them, leaving the scrolling
 * to whatever holds it. Height and painting both count in the font's line spacing, so the exposed
 * area tells directly which lines to draw.
 */
#include "views/dna/sequence_view.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

#include "ui/research_styles.h"
#include "ui/theme.h"

namespace vestral_desktop::views::dna {

namespace style = ui::style;

SequenceView::SequenceView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("dna-generated-seq"));
  style::apply(this, style::DNA_SEQ);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

int SequenceView::line_height() const { return fontMetrics().lineSpacing(); }

void SequenceView::set_lines(std::vector<std::string> lines) {
  lines_ = std::move(lines);
  setFixedHeight(int(lines_.size()) * line_height());
  updateGeometry();
  update();
}

QSize SequenceView::sizeHint() const {
  return {fontMetrics().horizontalAdvance(QString(60, QLatin1Char('A'))),
          int(lines_.size()) * line_height()};
}

void SequenceView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The height was fixed for the old font's line spacing.
  if (event->type() == QEvent::FontChange) setFixedHeight(int(lines_.size()) * line_height());
}

void SequenceView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setPen(style::DNA_SEQ.colour.pick());
  p.setFont(font());
  const int h = line_height();
  // Also keeps the divisions below from dividing by zero.
  if (h <= 0 || lines_.empty()) return;
  const QRect area = event->rect();
  const int first = std::max(0, area.top() / h);
  const int last = std::min(int(lines_.size()) - 1, area.bottom() / h);
  const int ascent = fontMetrics().ascent();
  for (int i = first; i <= last; ++i) {
    const std::string& line = lines_[size_t(i)];
    // drawText takes the baseline, hence the ascent below the line's top.
    p.drawText(0, i * h + ascent, QString::fromUtf8(line.data(), qsizetype(line.size())));
  }
}

}  // namespace vestral_desktop::views::dna
