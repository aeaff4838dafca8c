#include "app/core/text_input.h"

#include <QEvent>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QPalette>
#include <QTextBlock>
#include <algorithm>
#include <cmath>
#include <optional>

#include "ui/theme.h"

namespace vestral_desktop::app {

TextInput::TextInput(const QString& id, int lines_from, int lines_to, QWidget* parent)
    : QPlainTextEdit(parent), lines_from_(lines_from), lines_to_(lines_to) {
  setObjectName(id);
  setTabChangesFocus(true);
  setFont(theme::ui_font(14));
  if (single_line()) {
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    fit_height();
    Q_EMIT edited();
  });
  fit_height();
}

void TextInput::set_placeholder(const QString& text) {
  if (placeholderText() != text) setPlaceholderText(text);
  if (!named_ && accessibleName() != text) setAccessibleName(text);
}

void TextInput::named(const QString& name) {
  named_ = true;
  if (accessibleName() != name) setAccessibleName(name);
}

void TextInput::set_text(const QString& text) {
  if (toPlainText() != text) setPlainText(text);
}

void TextInput::keyPressEvent(QKeyEvent* event) {
  const bool is_enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (!is_enter) return QPlainTextEdit::keyPressEvent(event);
  const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
  const bool secondary = event->modifiers().testFlag(Qt::ControlModifier);
  Q_EMIT enter(shift, secondary);
  if (single_line() || (submits_ && !shift)) return;
  QPlainTextEdit::keyPressEvent(event);
}

void TextInput::changeEvent(QEvent* event) {
  QPlainTextEdit::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fit_height();
  switch (event->type()) {
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::EnabledChange:
      follow_fill();
      break;
    default:
      break;
  }
}

bool TextInput::event(QEvent* event) {
  const bool done = QPlainTextEdit::event(event);
  if (event->type() == QEvent::Resize || event->type() == QEvent::Show ||
      event->type() == theme::theme_changed_event())
    follow_fill();
  return done;
}

void TextInput::fill_height() {
  fills_ = true;
  setSizePolicy(sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
  fit_height();
}

void TextInput::fit_height() {
  const int line = QFontMetrics(font()).lineSpacing();
  const int lines = std::clamp(static_cast<int>(document()->blockCount()), lines_from_, lines_to_);
  // Frame, style-sheet padding and the document's own margin around the lines.
  const QMargins pad = contentsMargins() + viewportMargins();
  const int frame = 2 * frameWidth() + pad.top() + pad.bottom() +
                    static_cast<int>(document()->documentMargin() * 2);
  if (fills_) {
    setMinimumHeight(lines_from_ * line + frame + 2);
    setMaximumHeight(QWIDGETSIZE_MAX);
    return;
  }
  setFixedHeight(lines * line + frame + 2);
}

namespace {

// The one opaque colour that `box` paints at the four corners of `area` (its own background and
// border, not its children), or none. The fill is convex: corners inside it put all of `area`
// inside it.
QColor fill_under(QWidget& box, const QRect& area) {
  if (area.isEmpty()) return {};
  const qreal dpr = box.devicePixelRatioF();
  QImage picture(box.size() * dpr, QImage::Format_ARGB32_Premultiplied);
  picture.setDevicePixelRatio(dpr);
  picture.fill(Qt::transparent);
  const QPoint corners[4] = {area.topLeft(), area.topRight(), area.bottomLeft(),
                             area.bottomRight()};
  QRegion probe;
  for (const QPoint& c : corners) probe += QRect(c, QSize(1, 1));
  // The region's corner lands at the offset given.
  box.render(&picture, probe.boundingRect().topLeft(), probe, QWidget::RenderFlags());
  const int side = std::max(1, int(std::ceil(dpr)));
  std::optional<QRgb> fill;
  for (const QPoint& c : corners) {
    const QPoint from = (QPointF(c) * dpr).toPoint();
    for (int dy = 0; dy < side; ++dy)
      for (int dx = 0; dx < side; ++dx) {
        const QPoint at = from + QPoint(dx, dy);
        if (!picture.rect().contains(at)) return {};
        const QRgb px = picture.pixel(at);
        if (qAlpha(px) != 255 || (fill && *fill != px)) return {};
        fill = px;
      }
  }
  return fill ? QColor::fromRgba(*fill) : QColor();
}

}  // namespace

void TextInput::follow_fill() {
  // Drawing the box to look at it may itself bring a resize or a style change here.
  if (probing_) return;
  // A hidden box is looked at when it shows; a box looked at already in this size and look is
  // not drawn again (a page's render re-sends style events that change nothing).
  if (!isVisible()) {
    fill_key_.reset();
    return;
  }
  const FillKey key{size(),       viewport()->geometry(), isEnabled(),        theme::light(),
                    styleSheet(), palette().cacheKey(),   devicePixelRatioF()};
  if (fill_key_ == key) return;
  fill_key_ = key;
  probing_ = true;
  QWidget* lines = viewport();
  const QColor fill = fill_under(*this, lines->geometry());
  const bool opaque = fill.isValid();
  if (opaque && lines->palette().color(lines->backgroundRole()) != fill) {
    QPalette p = lines->palette();
    p.setColor(lines->backgroundRole(), fill);
    lines->setPalette(p);
  }
  if (lines->autoFillBackground() != opaque) lines->setAutoFillBackground(opaque);
  probing_ = false;
}

}  // namespace vestral_desktop::app
