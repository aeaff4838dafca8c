// Documents that load nothing. Text from outside (what the engine, a catalog, a file or the user
// wrote) can name a file or an address in markup the toolkit reads as rich text: an image, a
// background, a style sheet. Left to itself, the toolkit's document opens and reads what is named,
// on the thread that reads or lays the text out; a FIFO there never answers. Every document the
// client makes is a `Document`, which has only the resources the client put into it; `install`
// puts each document the toolkit makes for a text control of its own (a label's, a tooltip's, a
// text input's) under one, which then loads for it: nothing.
#pragma once

#include <QTextDocument>

class QObject;

namespace vestral_desktop::ui::closed_doc {

// A document whose resources are the ones added to it, and no others: an image it is not given
// shows as a blank point, anything else named (a style sheet) is not there.
class Document : public QTextDocument {
 public:
  using QTextDocument::QTextDocument;

 protected:
  QVariant loadResource(int type, const QUrl& name) override;
};

// Closes the documents of every text control made from now on in the UI thread. Once per
// process, after the application object is made and before any widget is; later calls do nothing.
void install();

// The document `owner` (a label) shows its rich or Markdown text with; null when it has none.
QTextDocument* shown_by(const QObject* owner);

}  // namespace vestral_desktop::ui::closed_doc
