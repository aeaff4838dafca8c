#include "ui/markdown_doc.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextOption>
#include <QTextTable>
#include <QThread>
#include <QVariant>
#include <functional>
#include <vector>

#include "ui/closed_doc.h"
#include "ui/markdown_look.h"

namespace vestral_desktop::ui::markdown_doc {

namespace {

// Every image of the document replaced by its alternative text, in the image's own character
// format less the image (a linked image keeps its link); an image without that text leaves
// nothing. What an image names is never read (the document is closed): this keeps what it says.
void images_as_text(QTextDocument& doc) {
  struct Image {
    int pos;
    QString alt;
    QTextCharFormat format;
  };
  std::vector<Image> found;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (!f.charFormat().isImageFormat()) continue;
      QTextCharFormat text = f.charFormat();
      const QString alt = text.stringProperty(QTextFormat::ImageAltText);
      for (const int p :
           {QTextFormat::ImageName, QTextFormat::ImageTitle, QTextFormat::ImageAltText,
            QTextFormat::ImageWidth, QTextFormat::ImageHeight, QTextFormat::ImageQuality})
        text.clearProperty(p);
      text.setObjectType(QTextFormat::NoObject);
      // Images side by side in one format are one fragment, one character each.
      for (int i = 0; i < f.length(); ++i) found.push_back({f.position() + i, alt, text});
    }
  }
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    QTextCursor c(&doc);
    c.setPosition(it->pos);
    c.setPosition(it->pos + 1, QTextCursor::KeepAnchor);
    c.insertText(it->alt, it->format);
  }
}

// The toolkit lays a paragraph out in time that grows with the paragraph's length for each of its
// lines. A block longer than this many characters, or with more line breaks than `MAX_BREAKS`, is
// cut into blocks that read as one: at each of its line breaks, and where a piece is still too
// long, at a space near the allowance (or at it).
constexpr int MAX_RUN = 1000;
constexpr int MAX_BREAKS = 32;

int cut_at(const QString& text, bool at_breaks) {
  if (at_breaks) {
    const int lf = text.indexOf(QChar(QChar::LineSeparator));
    if (lf >= 0 && lf < MAX_RUN) return lf;
  }
  if (text.size() < MAX_RUN) return -1;
  for (int i = MAX_RUN - 1; i > MAX_RUN * 3 / 4; --i)
    if (text[i] == u' ') return i;
  return MAX_RUN - 1;
}

void cut_long_blocks(QTextDocument& doc) {
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    if (b.length() <= MAX_RUN && b.text().count(QChar(QChar::LineSeparator)) <= MAX_BREAKS)
      continue;
    for (int at = cut_at(b.text(), true); at >= 0; at = cut_at(b.text(), true)) {
      const QString text = b.text();
      QTextCursor c(&doc);
      c.setPosition(b.position() + at);
      if (text[at] == QChar::LineSeparator || text[at] == u' ') c.deleteChar();
      QTextBlockFormat f = b.blockFormat();
      f.setProperty(markdown_look::CONTINUES, true);
      f.setTopMargin(0);
      if (const QTextList* list = b.textList()) f.setIndent(list->format().indent());
      QTextBlockFormat above = b.blockFormat();
      above.setBottomMargin(0);  // the block's margin below goes with its last piece
      c.insertBlock(f, c.charFormat());
      QTextCursor(b).setBlockFormat(above);
      // The rest of a list item is no item of its own.
      if (QTextList* list = c.block().textList()) list->remove(c.block());
      b = c.block();
    }
  }
}

// The first table of a document read from a part of a cut table, shaped to join the other parts.
void shape_cut_table(QTextDocument& doc, const TableCut& cut) {
  QTextTable* table = nullptr;
  for (QTextFrame* f : doc.rootFrame()->childFrames())
    if ((table = qobject_cast<QTextTable*>(f))) break;
  if (!table) return;
  QTextTableFormat f = table->format();
  if (cut.repeats_header && table->rows() > 1) {
    table->removeRows(0, 1);
    f.setProperty(markdown_look::CONTINUES, true);
  }
  if (int(cut.columns.size()) == table->columns()) {
    QList<QTextLength> widths;
    for (const int share : cut.columns)
      widths.push_back(QTextLength(QTextLength::PercentageLength, qreal(share)));
    f.setColumnWidthConstraints(widths);
    f.setWidth(QTextLength(QTextLength::PercentageLength, 100));
  }
  table->setFormat(f);
  // A table that ends a document gets an empty line after it from the reader: as good as none
  // between parts (the layout gives a line of no height the font's height all the same).
  const QTextBlock after = table->lastCursorPosition().block().next();
  if (after.isValid() && !after.next().isValid() && after.text().isEmpty()) {
    QTextBlockFormat none = after.blockFormat();
    none.setLineHeight(0, QTextBlockFormat::FixedHeight);
    none.setTopMargin(0);
    none.setBottomMargin(0);
    none.setProperty(markdown_look::CONTINUES, true);
    QTextCursor line(after);
    line.setBlockFormat(none);
    QTextCharFormat tiny;
    tiny.setProperty(QTextFormat::FontPixelSize, 1);
    line.setBlockCharFormat(tiny);
  }
}

}  // namespace

namespace {

std::unique_ptr<QTextDocument> read(const Style& style, QThread* to,
                                    const std::function<void(QTextDocument&)>& fill,
                                    const TableCut& cut = {}) {
  auto doc = std::make_unique<closed_doc::Document>();
  doc->setUndoRedoEnabled(false);
  doc->setDocumentMargin(0);
  doc->setDefaultFont(style.font);
  QTextOption wrap = doc->defaultTextOption();
  // A line with no room to break (a long address, a run of one character) breaks anywhere
  // rather than running out of the view.
  wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  doc->setDefaultTextOption(wrap);
  fill(*doc);
  images_as_text(*doc);
  if (cut.repeats_header || !cut.columns.empty()) shape_cut_table(*doc, cut);
  cut_long_blocks(*doc);
  if (style.answer_look) markdown_look::restyle(*doc);
  doc->setTextWidth(style.width);  // no layout yet: this only records the width
  if (to) doc->moveToThread(to);
  return doc;
}

}  // namespace

std::unique_ptr<QTextDocument> build(const QString& markdown, const Style& style, QThread* to,
                                     const TableCut& cut) {
  return read(
      style, to,
      [&](QTextDocument& doc) { doc.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub); },
      cut);
}

std::unique_ptr<QTextDocument> build_html(const QString& html, const Style& style, QThread* to) {
  return read(style, to, [&](QTextDocument& doc) { doc.setHtml(html); });
}

}  // namespace vestral_desktop::ui::markdown_doc
