#include "ui/streamed_text.h"

#include <QScrollBar>
#include <QTextCursor>

namespace vestral_desktop::ui {

namespace {

QString utf8(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

}  // namespace

StreamedText::StreamedText() {
  setReadOnly(true);
  // Nobody edits it: no record of each appended piece is kept for an undo.
  setUndoRedoEnabled(false);
  setFocusPolicy(Qt::ClickFocus);
  setFrameShape(QFrame::NoFrame);
  setMinimumSize(0, 0);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void StreamedText::show_stream(uint64_t base, std::string_view text, std::string_view tail) {
  if (base_ == base && text.size() == text_size_ && tail == tail_) return;
  if (base_ == base && text.size() >= text_size_ && tail_.empty()) {
    QScrollBar* bar = verticalScrollBar();
    const bool at_end = bar->value() == bar->maximum();
    // Within an edit block a cursor does not work out where on its line it stands, which would
    // lay out and shape the whole last paragraph once more for every piece (and keep it laid out,
    // so that every later piece lays it out again even while it is scrolled out of sight). The
    // cursor moves to the end inside the block for that reason; it is not kept.
    QTextCursor c(document());
    c.beginEditBlock();
    c.movePosition(QTextCursor::End);
    c.insertText(utf8(text.substr(text_size_)) + utf8(tail));
    c.endEditBlock();
    if (at_end) bar->setValue(bar->maximum());
  } else {
    setPlainText(utf8(text) + utf8(tail));
  }
  base_ = base;
  text_size_ = text.size();
  tail_ = tail;
  note_.reset();
}

void StreamedText::show_note(const QString& text) {
  // The note on show stays as it is: setting it again would lay it out and repaint it.
  if (note_ == text) return;
  forget();
  note_ = text;
  setPlainText(text);
}

void StreamedText::forget() {
  base_.reset();
  note_.reset();
}

}  // namespace vestral_desktop::ui
