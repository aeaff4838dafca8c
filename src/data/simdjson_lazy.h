// simdjson is opened on first use (simdjson_lazy.cpp): each reader asks `open()` before its first
// parse and, when the library cannot be opened, reads the way it reads what the fast parser
// declines.
#pragma once

#include <expected>
#include <string>

namespace simdjson_lazy {

// Opens the library if it is not open yet; the loader's message when it cannot be. A failure is
// not kept: the next read tries again.
std::expected<void, std::string> open();

}  // namespace simdjson_lazy
