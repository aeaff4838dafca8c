// A read-only box of plain text that grows at its end while an answer streams in (the translation
// and writing outputs). Text of the same base that grew is appended where the box ends, so a long
// answer is not laid out again for every piece; anything else replaces the whole. A view scrolled
// to the end stays at the end while text is appended. Selectable with the pointer; Tab passes it
// by, since it shows no focus and the page's copy button takes the whole text.
#pragma once

#include <QPlainTextEdit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vestral_desktop::ui {

class StreamedText : public QPlainTextEdit {
 public:
  StreamedText();

  // Shows `text`, then `tail`: a line that only ever comes after the whole text (an error line).
  // `base` names the text: while it stays the same, the text only grows at its end.
  void show_stream(uint64_t base, std::string_view text, std::string_view tail);
  // Shows a text of its own (a placeholder), unless it already shows; the next stream is laid out
  // whole.
  void show_note(const QString& text);
  // The next stream or note is laid out whole (the look changed under the same text).
  void forget();

 private:
  std::optional<uint64_t> base_;
  size_t text_size_ = 0;  // bytes of the stream's text on show
  std::string tail_;
  std::optional<QString> note_;  // the note on show, if one is
};

}  // namespace vestral_desktop::ui
