// Small UTF-8 helpers for text that arrives from outside (curl output, manifest values).
#pragma once

#include <string>
#include <string_view>

namespace dessaro_update::text {

bool is_utf8(std::string_view bytes);
// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Trims Unicode white space at both ends.
std::string_view trim(std::string_view text);

}  // namespace dessaro_update::text
