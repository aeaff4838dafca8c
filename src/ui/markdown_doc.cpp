#include "ui/markdown_doc.h"

#include <QTextDocument>
#include <QTextOption>
#include <QThread>
#include <QVariant>

#include "ui/markdown_look.h"

namespace vestral_desktop::ui::markdown_doc {

namespace {

// An image in an answer names a path or an address; the answer is outside input, so nothing it
// names is read.
class Document : public QTextDocument {
 protected:
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

}  // namespace

std::unique_ptr<QTextDocument> build(const QString& markdown, const Style& style, QThread* to) {
  auto doc = std::make_unique<Document>();
  doc->setUndoRedoEnabled(false);
  doc->setDocumentMargin(0);
  doc->setDefaultFont(style.font);
  QTextOption wrap = doc->defaultTextOption();
  // A line with no room to break (a long address, a run of one character) breaks anywhere
  // rather than running out of the view.
  wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  doc->setDefaultTextOption(wrap);
  doc->setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
  if (style.answer_look) markdown_look::restyle(*doc);
  doc->setTextWidth(style.width);  // no layout yet: this only records the width
  if (to) doc->moveToThread(to);
  return doc;
}

}  // namespace vestral_desktop::ui::markdown_doc
