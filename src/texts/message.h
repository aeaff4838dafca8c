// A text for the user kept as its key and arguments until it is painted, so that a language
// switch also changes a message already on screen. Text that does not come from the tables (the
// engine's own error line) is kept as it is and reads the same in both languages. The engine
// client returns its failures as messages; views turn them into words with to_text().
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace i18n {

class Message {
 public:
  using Args = std::vector<std::pair<std::string, std::string>>;

  Message() = default;

  // The text of `key`, its placeholders filled from `args` when it is painted.
  static Message tr(std::string key) { return Message(std::move(key), {}, false); }
  static Message trf(std::string key, Args args) {
    return Message(std::move(key), std::move(args), false);
  }
  // Text shown as it is, in either language.
  static Message verbatim(std::string text) { return Message(std::move(text), {}, true); }

  // This message, then the full-width colon "：" (in both languages), then `detail`: a failure
  // heading with the words of its cause. A heading that ends a sentence of its own takes a space
  // for the colon.
  Message with_detail(Message detail, std::string separator = "：") const {
    Message m = *this;
    m.detail_ = {std::move(detail)};
    m.separator_ = std::move(separator);
    return m;
  }

  // This message, but worded as `en` when the language is English: for a failure whose Chinese
  // words are the engine's own and whose English ones come from the tables.
  Message in_english(Message en) const {
    Message m = *this;
    m.english_ = {std::move(en)};
    return m;
  }

  // The words in the current language.
  std::string to_text() const;

  bool is_verbatim() const { return verbatim_; }
  // The key, or the verbatim text.
  const std::string& key() const { return text_; }
  const Args& args() const { return args_; }

  bool operator==(const Message&) const = default;

 private:
  Message(std::string text, Args args, bool verbatim)
      : text_(std::move(text)), args_(std::move(args)), verbatim_(verbatim) {}

  std::string text_;
  Args args_;
  bool verbatim_ = true;
  std::vector<Message> detail_;   // none or one
  std::string separator_;         // before the detail
  std::vector<Message> english_;  // none or one
};

// The words in the current language (logs, test failures).
inline std::ostream& operator<<(std::ostream& os, const Message& m) { return os << m.to_text(); }

}  // namespace i18n
