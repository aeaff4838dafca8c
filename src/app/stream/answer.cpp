/*
 * Folds a reply's events one at a time into text, error and end figures, and joins text and error
 * line on request. The first error closes the answer to later events until clear() or set_text()
 * resets it.
 */
#include "app/stream/answer.h"

#include <atomic>
#include <variant>

#include "texts/warning.h"

namespace vestral_desktop::app::stream {

namespace chat = serve::chat;

namespace {

// Counts up from 1 for the whole process, so a base is not handed out twice.
uint64_t next_base() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

}  // namespace

std::string with_error_line(std::string_view output, bool had_text, std::string_view words) {
  std::string line = i18n::warning_line(words);
  if (!had_text) return line;
  std::string out(output);
  out += '\n';
  out += line;
  return out;
}

Answer::Answer() : base_(next_base()) {}

bool Answer::apply(const chat::StreamEvent& ev) {
  // An error is the reply's last word: nothing after it is shown.
  if (error_) return false;
  if (const auto* token = std::get_if<chat::Token>(&ev)) {
    text_ += token->text;
    return !token->text.empty();
  }
  if (const auto* error = std::get_if<chat::Error>(&ev)) {
    error_ = error->message;
    return true;
  }
  // Returns false below, since neither the cut mark nor the figures are part of shown().
  if (const auto* done = std::get_if<chat::Done>(&ev)) {
    truncated_ = done->truncated;
    timings_ = done->timings;
  }
  return false;
}

// The line feed is included once text has arrived, so text() followed by this equals shown().
std::string Answer::error_line() const {
  return error_ ? with_error_line({}, !text_.empty(), error_->to_text()) : std::string();
}

std::string Answer::shown() const {
  return error_ ? with_error_line(text_, !text_.empty(), error_->to_text()) : text_;
}

void Answer::clear() {
  text_.clear();
  error_.reset();
  truncated_ = false;
  timings_.reset();
  base_ = next_base();
}

void Answer::set_text(std::string text) {
  clear();
  text_ = std::move(text);
}

}  // namespace vestral_desktop::app::stream
