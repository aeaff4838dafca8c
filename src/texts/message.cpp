#include "texts/message.h"

#include "texts/i18n.h"

namespace i18n {

std::string Message::to_text() const {
  if (verbatim_) return text_;
  std::vector<Arg> pairs;
  pairs.reserve(args_.size());
  for (const auto& [name, value] : args_) pairs.emplace_back(name, value);
  return i18n::trf(text_, pairs);
}

}  // namespace i18n
