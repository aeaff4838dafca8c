// UTF-8 helpers of the history library: validity, lossy display, and walking scalar values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvarn_history::utf8 {

bool valid(std::string_view text);
// Invalid sequences become U+FFFD, as a path is shown to people.
std::string lossy(std::string_view text);
// Length in bytes of the scalar value starting at `pos` (1 for an invalid byte), and its value
// (U+FFFD for an invalid byte).
std::size_t next(std::string_view text, std::size_t pos, char32_t* out);
bool is_white_space(char32_t c);

}  // namespace kelvarn_history::utf8
