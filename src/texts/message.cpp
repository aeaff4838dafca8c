/*
 * Builds the words at paint time: in English a stored English message replaces everything, detail
 * included; otherwise verbatim or looked-up text is followed by its detail, recursively.
 */
#include "texts/message.h"

#include "texts/i18n.h"

namespace i18n {

std::string Message::to_text() const {
  if (!english_.empty() && i18n::EN.load()) return english_.front().to_text();
  std::string text;
  if (verbatim_) {
    text = text_;
  } else {
    std::vector<Arg> pairs;
    pairs.reserve(args_.size());
    for (const auto& [name, value] : args_) pairs.emplace_back(name, value);
    text = i18n::trf(text_, pairs);
  }
  for (const Message& d : detail_) text += separator_ + d.to_text();
  return text;
}

}  // namespace i18n
