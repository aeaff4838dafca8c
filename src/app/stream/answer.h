// A streamed answer as a page keeps it (translation, writing): the text of its tokens, grown in
// place as they arrive, the error that ended it as a message worded when it is drawn, and how the
// reply ended. One event at a time goes through apply(); the view appends only what grew.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "serve/chat_calls.h"
#include "texts/message.h"
#include "texts/timings.h"

namespace vestral_desktop::app::stream {

// The output after an error: the warning line alone, or after a line feed when text had arrived.
std::string with_error_line(std::string_view output, bool had_text, std::string_view words);

class Answer {
 public:
  Answer();

  // Applies one event of the reply: a token appends to the text, an error ends it with its
  // message, the end keeps its figures. True when what is shown changed.
  bool apply(const serve::chat::StreamEvent& ev);

  // The tokens alone, as they arrived.
  const std::string& text() const { return text_; }
  const std::optional<i18n::Message>& error() const { return error_; }
  // The reply's end came: it was cut at the length limit, and its figures.
  bool truncated() const { return truncated_; }
  const std::optional<timings::Timings>& timings() const { return timings_; }

  // Nothing to show: no text and no error.
  bool empty() const { return text_.empty() && !error_; }
  // The error line as shown after the text, in the current language; empty without an error.
  std::string error_line() const;
  // What the page shows and copies: the text, then the error line.
  std::string shown() const;

  // Empties the answer for a new run.
  void clear();
  // Makes the answer this text alone, with no error or end figures (a picture set up by hand).
  void set_text(std::string text);
  // Changes whenever the text is replaced rather than extended, and differs between any two
  // answers that were not copied from one another: a view that holds the text of the same base up
  // to some length may append the rest.
  uint64_t base() const { return base_; }

 private:
  std::string text_;
  std::optional<i18n::Message> error_;
  bool truncated_ = false;
  std::optional<timings::Timings> timings_;
  uint64_t base_;
};

}  // namespace vestral_desktop::app::stream
