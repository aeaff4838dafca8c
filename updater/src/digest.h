// Streaming SHA-256 of an open file, as lowercase hex.
#pragma once

#include <expected>
#include <string>
#include <system_error>

namespace dessaro_update::digest {

// Reads `fd` from its current offset to the end.
std::expected<std::string, std::error_code> sha256_hex(int fd);

}  // namespace dessaro_update::digest
