// The crypto library is opened on first use (crypto_lazy.cpp); the digest asks `open()` first.
#pragma once

#include <expected>
#include <string>

namespace dessaro_update::crypto_lazy {

// Opens the library if it is not open yet; the loader's message when it cannot be. A failure is
// not kept: the next digest tries again.
std::expected<void, std::string> open();

}  // namespace dessaro_update::crypto_lazy
