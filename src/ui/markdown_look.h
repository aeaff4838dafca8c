// The look of Markdown as answers show it, laid over the document the toolkit's Markdown reader
// makes: code in the monospace face on a tinted rounded block, inline code on a tint, tables with
// one hairline border and a tinted bold header row, a bar beside block quotes, links in the
// accent colour. Only formats change: the text, its links and its ranges stay as read.
#pragma once

#include <QPointF>

class QLabel;
class QPainter;
class QTextDocument;

namespace vestral_desktop::ui::markdown_look {

// Restyles a document just read from Markdown, in the current theme. Run again after a theme
// switch: it sets every format it touches.
void restyle(QTextDocument& doc);

// Draws the code blocks' rounded tints and the quotes' bars of a laid-out document whose top
// left corner is at `origin`, under the text that is drawn next.
void paint_under(QPainter& p, const QTextDocument& doc, QPointF origin);

// The document a label shows its rich or Markdown text with, read from its present text; null
// for a plain label.
QTextDocument* document_of(QLabel* label);
// Where a label draws the top left corner of its document.
QPointF document_origin(const QLabel* label);

}  // namespace vestral_desktop::ui::markdown_look
