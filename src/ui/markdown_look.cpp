#include "ui/markdown_look.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>
#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "ui/closed_doc.h"
#include "ui/theme.h"

namespace vestral_desktop::ui::markdown_look {

namespace {

constexpr theme::Pair CODE_TINT{theme::hex("#0000000d"), theme::hex("#ffffff0f")};
constexpr theme::Pair QUOTE_BAR{theme::hex("#00000033"), theme::hex("#ffffff38")};
constexpr int CODE_PAD = 12;  // text inside the code tint, left and right
constexpr int CODE_RIM = 4;   // tint above the first and below the last line, in the block gaps
constexpr int CODE_RADIUS = 8;
constexpr int QUOTE_BAR_W = 3;
constexpr int QUOTE_GAP = 10;    // between the bar and the quote's text
constexpr qreal BULLET_GAP = 8;  // between a bullet and its item's text

// The margins the reader gave a block, kept so a second restyle starts from them.
constexpr int ORIGINAL_LEFT = QTextFormat::UserProperty + 40;
constexpr int ORIGINAL_RIGHT = QTextFormat::UserProperty + 41;
constexpr int ORIGINAL_TOP = QTextFormat::UserProperty + 42;
constexpr int ORIGINAL_BOTTOM = QTextFormat::UserProperty + 43;
// The bullet style the reader gave a list: the toolkit draws its bullets almost touching the
// text, so they are painted here (`paint_under`) and the list itself draws none.
constexpr int BULLET_STYLE = QTextFormat::UserProperty + 44;
static_assert(CONTINUES == QTextFormat::UserProperty + 45);

bool is_code(const QTextBlock& b) {
  const QTextBlockFormat f = b.blockFormat();
  return f.hasProperty(QTextFormat::BlockCodeFence) ||
         f.hasProperty(QTextFormat::BlockCodeLanguage) || f.nonBreakableLines();
}

int quote_level(const QTextBlock& b) {
  return b.blockFormat().intProperty(QTextFormat::BlockQuoteLevel);
}

bool is_mono(const QTextCharFormat& f) {
  if (f.fontFixedPitch()) return true;
  static const QString fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
  const QStringList families = f.fontFamilies().toStringList();
  return !families.isEmpty() &&
         (families.front() == fixed || families.front() == theme::mono_family());
}

QTextBlockFormat original(QTextBlockFormat f) {
  if (!f.hasProperty(ORIGINAL_LEFT)) {
    f.setProperty(ORIGINAL_LEFT, f.leftMargin());
    f.setProperty(ORIGINAL_RIGHT, f.rightMargin());
    f.setProperty(ORIGINAL_TOP, f.topMargin());
    f.setProperty(ORIGINAL_BOTTOM, f.bottomMargin());
  }
  f.setLeftMargin(f.doubleProperty(ORIGINAL_LEFT));
  f.setRightMargin(f.doubleProperty(ORIGINAL_RIGHT));
  f.setTopMargin(f.doubleProperty(ORIGINAL_TOP));
  f.setBottomMargin(f.doubleProperty(ORIGINAL_BOTTOM));
  return f;
}

bool in_table(const QTextBlock& b) { return QTextCursor(b).currentTable() != nullptr; }

// Blocks that read as one, with no gap between them: the lines of a code block, the items of a
// list and of the lists nested in it (two lists side by side are apart).
bool held_together(const QTextBlock& a, const QTextBlock& b) {
  if (b.blockFormat().boolProperty(CONTINUES)) return true;
  if (is_code(a) && is_code(b)) return true;
  const QTextList* la = a.textList();
  const QTextList* lb = b.textList();
  return la && lb && (la == lb || la->format().indent() != lb->format().indent());
}

bool is_bullet(QTextListFormat::Style style) {
  return style == QTextListFormat::ListDisc || style == QTextListFormat::ListCircle ||
         style == QTextListFormat::ListSquare;
}

void take_over_bullets(QTextList* list) {
  QTextListFormat f = list->format();
  if (f.hasProperty(BULLET_STYLE) || !is_bullet(f.style())) return;
  f.setProperty(BULLET_STYLE, static_cast<int>(f.style()));
  f.setStyle(QTextListFormat::ListStyleUndefined);
  list->setFormat(f);
}

void merge_chars(QTextDocument& doc, int from, int to, const QTextCharFormat& f) {
  QTextCursor c(&doc);
  c.setPosition(from);
  c.setPosition(to, QTextCursor::KeepAnchor);
  c.mergeCharFormat(f);
}

void restyle_blocks(QTextDocument& doc) {
  QTextCharFormat code_chars;
  code_chars.setFontFamilies(QStringList{theme::mono_family()});
  code_chars.setFontFixedPitch(true);
  QTextCharFormat inline_code = code_chars;
  inline_code.setBackground(CODE_TINT.pick());
  QTextCharFormat link;
  link.setForeground(theme::PRIMARY.pick());
  QTextCharFormat quote_chars;
  quote_chars.setForeground(theme::MUTED_INK.pick());

  // Spans are restyled after the walk: changing a format splits and joins the fragments.
  std::vector<std::tuple<int, int, const QTextCharFormat*>> spans;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    QTextBlockFormat f = original(b.blockFormat());
    if (!in_table(b)) {
      // Cells keep the table's padding; the table is one block to the blocks around it.
      const QTextBlock next = b.next();
      if (next.isValid() && !held_together(b, next))
        f.setBottomMargin(f.bottomMargin() + BLOCK_GAP);
      if (b.previous().isValid() && in_table(b.previous()) && !f.boolProperty(CONTINUES))
        f.setTopMargin(f.topMargin() + BLOCK_GAP);
    }
    const bool code = is_code(b);
    if (code) {
      // Set in from the text around it, inside its tint; heights stay the reader's, so a text
      // cut into pieces is as tall as the whole.
      f.setLeftMargin(f.leftMargin() + CODE_PAD);
      f.setRightMargin(f.rightMargin() + CODE_PAD);
      spans.emplace_back(b.position(), b.position() + b.length() - 1, &code_chars);
    } else if (quote_level(b) > 0) {
      spans.emplace_back(b.position(), b.position() + b.length() - 1, &quote_chars);
    }
    QTextCursor(b).setBlockFormat(f);
    if (QTextList* list = b.textList()) take_over_bullets(list);
    if (code) continue;
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      if (!frag.isValid()) continue;
      const QTextCharFormat cf = frag.charFormat();
      if (cf.isAnchor())
        spans.emplace_back(frag.position(), frag.position() + frag.length(), &link);
      else if (is_mono(cf))
        spans.emplace_back(frag.position(), frag.position() + frag.length(), &inline_code);
    }
  }
  for (const auto& [from, to, format] : spans) merge_chars(doc, from, to, *format);
}

void restyle_tables(QTextFrame* frame) {
  for (QTextFrame* child : frame->childFrames()) {
    if (auto* table = qobject_cast<QTextTable*>(child)) {
      QTextTableFormat f = table->format();
      f.setBorderCollapse(true);
      f.setBorder(1);
      f.setBorderBrush(theme::HAIRLINE.pick());
      f.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
      f.setCellSpacing(0);
      f.setCellPadding(6);
      // A part of a table cut into pieces goes on with the rows above it: no header of its own.
      const bool goes_on = f.boolProperty(CONTINUES);
      f.setHeaderRowCount(goes_on ? 0 : 1);
      // The block above keeps its gap only from another block: a table takes it as its own
      // margin, unless it opens the text.
      const QTextBlock above = table->cellAt(0, 0).firstCursorPosition().block().previous();
      f.setTopMargin(above.isValid() && !above.text().isEmpty() ? BLOCK_GAP : 0);
      table->setFormat(f);
      // The reader sometimes opens a cell with an empty paragraph (a table right after a code
      // block): the cell's text would sit a line low.
      for (int row = 0; row < table->rows(); ++row)
        for (int col = 0; col < table->columns(); ++col) {
          const QTextTableCell cell = table->cellAt(row, col);
          QTextCursor c = cell.firstCursorPosition();
          if (c.block().text().isEmpty() && c.position() < cell.lastCursorPosition().position())
            c.deleteChar();
        }
      for (int col = 0; col < table->columns() && !goes_on; ++col) {
        QTextTableCell cell = table->cellAt(0, col);
        QTextCharFormat cf = cell.format();
        cf.setBackground(theme::MUTED_FILL.pick());
        cell.setFormat(cf);
        QTextCursor c = cell.firstCursorPosition();
        c.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        c.mergeCharFormat(bold);
      }
    }
    restyle_tables(child);
  }
}

}  // namespace

void restyle(QTextDocument& doc) {
  doc.setUndoRedoEnabled(false);
  QTextCursor edit(&doc);
  edit.beginEditBlock();
  restyle_blocks(doc);
  restyle_tables(doc.rootFrame());
  edit.endEditBlock();
}

QTextDocument* document_of(QLabel* label) {
  // A label reads its text into the document only when it is first measured or painted after
  // setText; measuring it here (the label's own hint, not an override's cached one) reads it.
  (void)label->QLabel::sizeHint();
  return closed_doc::shown_by(label);
}

QPointF document_origin(const QLabel* label) {
  QRectF cr = label->contentsRect();
  const int margin = label->margin();
  cr.adjust(margin, margin, -margin, -margin);
  const Qt::Alignment align = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
  // A label with no indent of its own and a frame indents by half an "x", as it draws.
  int indent = label->indent();
  if (indent < 0 && label->frameWidth() > 0)
    indent = label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
  if (indent > 0) {
    if (align & Qt::AlignLeft) cr.setLeft(cr.left() + indent);
    if (align & Qt::AlignRight) cr.setRight(cr.right() - indent);
    if (align & Qt::AlignTop) cr.setTop(cr.top() + indent);
    if (align & Qt::AlignBottom) cr.setBottom(cr.bottom() - indent);
  }
  qreal y = cr.top();
  if (const QTextDocument* doc = closed_doc::shown_by(label)) {
    const qreal h = doc->size().height();
    if (align & Qt::AlignVCenter)
      y += std::max<qreal>((cr.height() - h) / 2, 0);
    else if (align & Qt::AlignBottom)
      y += std::max<qreal>(cr.height() - h, 0);
  }
  return {cr.left(), y};
}

namespace {

// The bullet of a list item the toolkit no longer draws, left of its first line.
void paint_bullet(QPainter& p, const QTextBlock& b, const QRectF& r) {
  const QTextList* list = b.textList();
  if (!list || !list->format().hasProperty(BULLET_STYLE) || list->itemNumber(b) < 0) return;
  const QTextLayout* layout = b.layout();
  if (!layout || layout->lineCount() == 0) return;
  const QTextLine line = layout->lineAt(0);
  // `r` is the layout's place; its lines sit inside it where the indent puts them.
  const QFontMetricsF fm(b.charFormat().font());
  const qreal size = std::max<qreal>(4, std::round(fm.xHeight() * 0.6));
  const qreal text_x = r.left() + line.x();
  const qreal mid_y = r.top() + line.y() + line.ascent() - fm.xHeight() / 2;
  const QRectF dot(text_x - BULLET_GAP - size, mid_y - size / 2, size, size);
  const QColor ink = theme::INK.pick();
  switch (static_cast<QTextListFormat::Style>(list->format().intProperty(BULLET_STYLE))) {
    case QTextListFormat::ListCircle:
      p.setPen(QPen(ink, 1));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
      break;
    case QTextListFormat::ListSquare:
      p.setPen(Qt::NoPen);
      p.setBrush(ink);
      p.drawRect(dot);
      break;
    default:
      p.setPen(Qt::NoPen);
      p.setBrush(ink);
      p.drawEllipse(dot);
  }
}

}  // namespace

void paint_under(QPainter& p, std::span<const Placed> docs) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  QRectF run;  // the code lines met so far, not yet drawn
  QRectF bar;  // the quote's bar so far, not yet drawn: one piece through its paragraphs' gaps
  const auto flush_run = [&] {
    if (run.isNull()) return;
    p.setPen(Qt::NoPen);
    p.setBrush(CODE_TINT.pick());
    p.drawRoundedRect(run.adjusted(0, -CODE_RIM, 0, CODE_RIM), CODE_RADIUS, CODE_RADIUS);
    run = {};
  };
  const auto flush_bar = [&] {
    if (bar.isNull()) return;
    p.setPen(Qt::NoPen);
    p.setBrush(QUOTE_BAR.pick());
    p.drawRoundedRect(bar, 1.5, 1.5);
    bar = {};
  };
  for (const Placed& placed : docs) {
    QAbstractTextDocumentLayout* layout = placed.doc ? placed.doc->documentLayout() : nullptr;
    if (!layout) continue;
    const QTextDocument& doc = *placed.doc;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
      const QRectF r = layout->blockBoundingRect(b).translated(placed.origin);
      const QTextBlockFormat f = b.blockFormat();
      if (is_code(b)) {
        flush_bar();
        const qreal left = placed.origin.x() + f.doubleProperty(ORIGINAL_LEFT);
        const qreal right = doc.textWidth() > 0 ? placed.origin.x() + doc.textWidth() -
                                                      f.doubleProperty(ORIGINAL_RIGHT)
                                                : r.right() + CODE_PAD;
        const QRectF line(QPointF(left, r.top()), QPointF(right, r.bottom()));
        run = run.isNull() ? line : run.united(line);
        continue;
      }
      flush_run();
      paint_bullet(p, b, r);
      if (quote_level(b) == 0) {
        flush_bar();
        continue;
      }
      const qreal x =
          std::max(placed.origin.x() + f.leftMargin() - QUOTE_GAP - QUOTE_BAR_W, placed.origin.x());
      if (!bar.isNull() && bar.left() != x) flush_bar();  // a quote nested one level deeper
      const QRectF piece(x, r.top(), QUOTE_BAR_W, r.height());
      bar = bar.isNull() ? piece : bar.united(piece);
    }
  }
  flush_run();
  flush_bar();
  p.restore();
}

}  // namespace vestral_desktop::ui::markdown_look
