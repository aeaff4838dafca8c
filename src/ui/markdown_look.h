// The look of Markdown and rich text as answers and OCR results show it, laid over the document
// the toolkit's reader makes: code in the monospace face on a tint, inline code on a tint, tables
// with one hairline border, padding and a bold tinted header row, links in the accent colour,
// quotes in the muted ink. Only formats change: the text, its links and its ranges stay as read.
#pragma once

class QLabel;
class QTextDocument;

namespace vestral_desktop::ui::markdown_look {

// Restyles a document just read, in the current theme. Run again after a theme switch: it sets
// every format it touches.
void restyle(QTextDocument& doc);

// The document a label shows its rich or Markdown text with, read from its present text; null
// for a plain label.
QTextDocument* document_of(QLabel* label);

}  // namespace vestral_desktop::ui::markdown_look
