// The Markdown library is opened on first use (cmark_lazy.cpp); the reader asks `open()` before
// its first call into it.
#pragma once

#include <expected>
#include <string>

namespace vestral_desktop::app::cmark_lazy {

// Opens the library if it is not open yet; the loader's message when it cannot be. A failure is
// not kept: the next read tries again.
std::expected<void, std::string> open();

}  // namespace vestral_desktop::app::cmark_lazy
