// Access to files linked into the binary by orvalis_embed().
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// Use at namespace scope, as extern "C" requires. The size is the distance between the two linked
// symbols: 0x1000 to 0x1040 gives 64 bytes. Both views borrow the binary's own data, and the text
// carries no promise of a terminating null.
#define ORVALIS_DECLARE_EMBED(symbol)                                          \
  extern "C" const std::byte symbol##_data[];                                  \
  extern "C" const std::byte symbol##_end[];                                   \
  inline std::span<const std::byte> symbol() {                                 \
    return {symbol##_data, static_cast<size_t>(symbol##_end - symbol##_data)}; \
  }                                                                            \
  inline std::string_view symbol##_text() {                                    \
    return {reinterpret_cast<const char*>(symbol##_data),                      \
            static_cast<size_t>(symbol##_end - symbol##_data)};                \
  }
