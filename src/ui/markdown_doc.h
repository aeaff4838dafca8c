// A Markdown document as a view shows it, made whole before the view gets it: read into a
// document that has no layout yet (the toolkit's reader otherwise lays a paragraph out again for
// every span it adds) and dressed in the answer look. Safe on any thread: the view has its
// documents made on a pool thread. The layout is left to the thread that draws the document, the
// first time it asks for its size: the font engines a layout holds belong to the thread that made
// it, and a pool thread's go when it ends.
#pragma once

#include <QFont>
#include <QString>
#include <memory>
#include <vector>

class QTextDocument;
class QThread;

namespace vestral_desktop::ui::markdown_doc {

struct Style {
  QFont font;
  bool answer_look = true;  // the answer look of `markdown_look`, else as the reader shows it
  qreal width = 480;        // the width the text is to be laid out at
};

// `markdown`, already kept within the display's bounds, as a document owned by the caller and
// handed to `to` (the thread that lays it out and draws it). The document is closed
// (`closed_doc`): it never reads a file or any other resource the text names.
// How a part of a long table cut into pieces shows: the columns line up with the other parts'
// and the parts join with no gap and no empty line between them.
struct TableCut {
  bool repeats_header = false;  // its first row repeats the header of the part above: left out
  std::vector<int> columns;     // each column's share of the width, in percent
};
std::unique_ptr<QTextDocument> build(const QString& markdown, const Style& style, QThread* to,
                                     const TableCut& cut = {});
// The same for rich text (a table a reader let through), read as the toolkit reads HTML.
std::unique_ptr<QTextDocument> build_html(const QString& html, const Style& style, QThread* to);

}  // namespace vestral_desktop::ui::markdown_doc
