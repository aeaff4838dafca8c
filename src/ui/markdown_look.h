// The look of Markdown and rich text as answers and OCR results show it, laid over the document
// the toolkit's reader makes: code in the monospace face on a tinted rounded block, inline code on
// a tint, tables with one hairline border, padding and a bold tinted header row, links in the
// accent colour, quotes in the muted ink beside a bar. Only formats change: the text, its links
// and its ranges stay as read. The code blocks' tints and the quotes' bars are painted under the
// text by the widget that shows the document (`paint_under`).
#pragma once

#include <QPointF>
#include <span>

class QLabel;
class QPainter;
class QTextDocument;

namespace vestral_desktop::ui::markdown_look {

// The gap between the blocks of a text (paragraphs, headings, a code block, a table, a quote's
// paragraphs, a list); the lines of a code block and the items of a list (with the lists nested
// in it) stay together. A text
// shown as pieces one under the other puts this gap between them.
inline constexpr int BLOCK_GAP = 10;

// A block property: the block goes on with the text of the block above, cut from it only to keep
// blocks short enough to lay out quickly; no gap comes between them.
inline constexpr int CONTINUES = 0x100000 + 45;  // QTextFormat::UserProperty + 45

// Restyles a document just read, in the current theme. Run again after a theme switch: it sets
// every format it touches.
void restyle(QTextDocument& doc);

// The document a label shows its rich or Markdown text with, read from its present text; null
// for a plain label.
QTextDocument* document_of(QLabel* label);
// Where a label draws the top left corner of its document, in its own coordinates.
QPointF document_origin(const QLabel* label);

// A laid-out document and where its top left corner is drawn.
struct Placed {
  const QTextDocument* doc;
  QPointF origin;
};

// Draws the code blocks' rounded tints and the quotes' bars of documents shown one under the
// other as one text, under the text drawn next. A run of code blocks is one tint and a quote's
// bar goes on through the gaps between its paragraphs, across the documents' edges too: a text
// cut into documents draws as the whole one does.
void paint_under(QPainter& p, std::span<const Placed> docs);

}  // namespace vestral_desktop::ui::markdown_look
