// The mark that opens every warning line the client writes into a text of its own (a streamed
// answer's error, a step that failed part-way): a warning sign and a space, the same in both
// languages. Code that finds such a line again (the chat text sent back to the engine) looks for
// this mark.
#pragma once

#include <string>
#include <string_view>

namespace i18n {

inline constexpr std::string_view WARNING_PREFIX = "\u26A0 ";

// The mark, then the words.
inline std::string warning_line(std::string_view words) {
  std::string line(WARNING_PREFIX);
  line += words;
  return line;
}

}  // namespace i18n
