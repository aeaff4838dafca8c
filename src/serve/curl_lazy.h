// libcurl is opened on first request (curl_lazy.cpp). Every request set-up asks `open()` before
// its first libcurl call.
#pragma once

#include <expected>
#include <string>

namespace serve::curl_lazy {

// Opens libcurl and sets it up (curl_global_init, once) if that is not done yet; the loader's
// message when it cannot be opened. A failure is not kept: the next request tries again.
std::expected<void, std::string> open();

}  // namespace serve::curl_lazy
