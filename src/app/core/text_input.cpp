#include "app/core/text_input.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QTextBlock>
#include <algorithm>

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

}  // namespace vestral_desktop::app
