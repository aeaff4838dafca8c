// Walking the scalar values of a title; validity and lossy display come from support/text.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvarn_history::utf8 {

// Length in bytes of the scalar value starting at `pos` (1 for an invalid byte), and its value
// (U+FFFD for an invalid byte).
std::size_t next(std::string_view text, std::size_t pos, char32_t* out);
bool is_white_space(char32_t c);

}  // namespace kelvarn_history::utf8
