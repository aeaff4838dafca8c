#include "app/core/text_input.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextOption>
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
    follow_placeholder();
    Q_EMIT edited();
  });
  fit_height();
}

void TextInput::set_placeholder(const QString& text) {
  if (placeholder_ != text) {
    placeholder_ = text;
    placeholder_lines_.reset();
    // The new text may be longer or shorter than the old: the whole area is drawn again.
    if (placeholder_shown_) viewport()->update();
    follow_placeholder();
  }
  if (!named_ && accessibleName() != text) setAccessibleName(text);
  if (named_ && accessibleDescription() != text) setAccessibleDescription(text);
}

void TextInput::named(const QString& name) {
  named_ = true;
  if (accessibleName() != name) setAccessibleName(name);
  if (accessibleDescription() != placeholder_) setAccessibleDescription(placeholder_);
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
    case QEvent::PaletteChange:
      placeholder_colour_.reset();
      follow_fill();
      break;
    case QEvent::StyleChange:
    case QEvent::EnabledChange:
      follow_fill();
      break;
    default:
      break;
  }
}

bool TextInput::event(QEvent* event) {
  const bool done = QPlainTextEdit::event(event);
  // A new width wraps the text into more or fewer rows.
  if (event->type() == QEvent::Resize && !fills_ && !single_line() &&
      static_cast<QResizeEvent*>(event)->oldSize().width() != width())
    fit_height();
  if (event->type() == QEvent::Resize || event->type() == QEvent::Show ||
      event->type() == theme::theme_changed_event())
    follow_fill();
  return done;
}

void TextInput::inputMethodEvent(QInputMethodEvent* event) {
  QPlainTextEdit::inputMethodEvent(event);
  follow_placeholder();
}

bool TextInput::placeholder_shows() const {
  if (placeholder_.isEmpty() || !document()->isEmpty()) return false;
  // Text being composed by an input method hides it too, as typed text does.
  const QTextBlock first = firstVisibleBlock();
  return !first.isValid() || first.layout()->preeditAreaText().isEmpty();
}

void TextInput::follow_placeholder() {
  const bool shows = placeholder_shows();
  if (shows == placeholder_shown_) return;
  placeholder_shown_ = shows;
  // A keystroke repaints the typed text's area alone; the placeholder may reach further.
  viewport()->update();
}

void TextInput::paintEvent(QPaintEvent* event) {
  if (placeholder_shows()) draw_placeholder(event->rect());
  QPlainTextEdit::paintEvent(event);
}

const TextInput::PlaceholderLines& TextInput::placeholder_lines(const QFont& font, qreal width) {
  const int dpi = viewport()->logicalDpiY();
  const PlaceholderLines* kept = placeholder_lines_.get();
  if (kept && kept->width == width && kept->dpi == dpi && kept->font == font) return *kept;
  // Laid out as the toolkit's own word-wrapped text drawing lays it out, so that it looks the
  // same as every other placeholder: line breaks and tabs as spaces and breaks, the lines on
  // whole pixels, each the font's leading below the last.
  QString text = placeholder_;
  for (QChar& c : text) {
    if (c == u'\r' || c == u'\t') c = u' ';
    if (c == u'\n') c = QChar::LineSeparator;
  }
  QTextLayout layout(text, font);
  QTextOption option;
  option.setTextDirection(Qt::LeftToRight);
  option.setAlignment(Qt::AlignLeft);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  const qreal leading = QFontMetricsF(font).leading();
  auto lines = std::make_unique<PlaceholderLines>();
  lines->font = font;
  lines->dpi = dpi;
  lines->width = width;
  qreal y = -leading;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(std::max<qreal>(0, width));
    y = std::ceil(y + leading);
    line.setPosition(QPointF(0, y));
    y += line.ascent() + line.descent();
  }
  layout.endLayout();
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QTextLine line = layout.lineAt(i);
    PlaceholderLines::Line& kept_line = lines->lines.emplace_back();
    kept_line.bottom = line.y() + line.ascent() + line.descent();
    kept_line.width = line.naturalTextWidth();
    for (const QGlyphRun& run : line.glyphRuns()) {
      PlaceholderLines::Glyphs& glyphs = kept_line.runs.emplace_back();
      glyphs.font = run.rawFont();
      glyphs.indexes = run.glyphIndexes();
      glyphs.positions = run.positions();
      // Antialiasing and hinting may mark a pixel or two past the outline's box.
      for (qsizetype g = 0; g < glyphs.indexes.size(); ++g)
        glyphs.reach.push_back(glyphs.font.boundingRect(glyphs.indexes[g])
                                   .translated(glyphs.positions[g])
                                   .adjusted(-2, -2, 2, 2));
    }
  }
  placeholder_lines_ = std::move(lines);
  return *placeholder_lines_;
}

void TextInput::draw_placeholder(const QRect& area) {
  QPainter painter(viewport());
  // The text control's palette, as the toolkit's own placeholder and the typed text use.
  if (!placeholder_colour_)
    placeholder_colour_ = getPaintContext().palette.placeholderText().color();
  painter.setPen(*placeholder_colour_);
  painter.setClipRect(area);
  const int margin = int(document()->documentMargin());
  const QRectF box = QRectF(viewport()->rect()).adjusted(margin, margin, 0, 0);
  // Right-to-left text and texts of several length variants are left to the toolkit.
  if (painter.layoutDirection() != Qt::LeftToRight || placeholder_.contains(QChar(0x9c))) {
    painter.drawText(box, Qt::AlignTop | Qt::TextWordWrap, placeholder_);
    return;
  }
  const PlaceholderLines& lines = placeholder_lines(painter.font(), box.width());
  // The lines down to the first that reaches the box's bottom; they are clipped to the box only
  // where they leave it.
  size_t count = 0;
  qreal width = 0, height = 0;
  while (count < lines.lines.size()) {
    const PlaceholderLines::Line& line = lines.lines[count++];
    width = std::max(width, line.width);
    height = line.bottom;
    if (height >= box.height()) break;
  }
  if (!box.contains(QRectF(box.topLeft(), QSizeF(width, height))))
    painter.setClipRect(box, Qt::IntersectClip);
  const QRectF reached = QRectF(area).translated(-box.topLeft());
  for (size_t i = 0; i < count; ++i)
    for (const PlaceholderLines::Glyphs& glyphs : lines.lines[i].runs) {
      QList<quint32> indexes;
      QList<QPointF> positions;
      for (qsizetype g = 0; g < glyphs.indexes.size(); ++g)
        if (glyphs.reach[g].intersects(reached)) {
          indexes.push_back(glyphs.indexes[g]);
          positions.push_back(glyphs.positions[g]);
        }
      if (indexes.isEmpty()) continue;
      QGlyphRun run;
      run.setRawFont(glyphs.font);
      run.setGlyphIndexes(indexes);
      run.setPositions(positions);
      painter.drawGlyphRun(box.topLeft(), run);
    }
}

void TextInput::fill_height() {
  fills_ = true;
  setSizePolicy(sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
  fit_height();
}

namespace {

// The rows `edit`'s text takes at `width` (its lines' width without a scroll bar), and the height
// they are laid out in: lines wrapped at that width and breaks typed with Shift+Enter count, as
// the paragraphs do. Counting stops at `most`, so a long pasted text costs the layout of that
// many lines, not of all of it.
struct Rows {
  int count = 0;
  int height = 0;  // the height the text control gives them, paragraph by paragraph
};
Rows shown_rows(const QPlainTextEdit& edit, qreal width, int most) {
  const QTextDocument* doc = edit.document();
  if (edit.lineWrapMode() == QPlainTextEdit::NoWrap || width <= 0) return {doc->blockCount(), 0};
  QTextOption option = doc->defaultTextOption();
  option.setWrapMode(edit.wordWrapMode());
  Rows rows;
  for (QTextBlock block = doc->begin(); block.isValid() && rows.count < most;
       block = block.next()) {
    QTextLayout layout(block.text(), doc->defaultFont());
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    qreal height = 0;
    for (QTextLine l = layout.createLine(); l.isValid() && rows.count + lines < most;
         l = layout.createLine()) {
      l.setLineWidth(width);
      ++lines;
      height += l.height();
    }
    layout.endLayout();
    rows.count += std::max(lines, 1);
    // Cut to whole pixels paragraph by paragraph, as the control adds them up to scroll.
    rows.height += static_cast<int>(height);
  }
  return rows;
}

}  // namespace

void TextInput::fit_height() {
  const int line = QFontMetrics(font()).lineSpacing();
  // Frame, style-sheet padding and the document's own margin around the lines.
  const QMargins pad = contentsMargins() + viewportMargins();
  const qreal width = this->width() - 2 * frameWidth() - pad.left() - pad.right() -
                      2 * document()->documentMargin();
  const Rows rows = shown_rows(*this, width, lines_to_);
  const int lines = std::clamp(rows.count, lines_from_, lines_to_);
  const int frame = 2 * frameWidth() + pad.top() + pad.bottom() +
                    static_cast<int>(document()->documentMargin() * 2);
  if (fills_) {
    setMinimumHeight(lines_from_ * line + frame + 2);
    setMaximumHeight(QWIDGETSIZE_MAX);
    return;
  }
  // Wrapped lines stand at the font's exact spacing, which may be a fraction above the rounded
  // one: their rows get that height, so a text that fits shows no scroll bar.
  setFixedHeight(std::max(lines * line, rows.height) + frame + 2);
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
