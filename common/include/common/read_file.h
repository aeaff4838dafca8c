// Reading a whole small file (as bytes, or as UTF-8 text), telling "absent" apart from every other
// failure. A read error is returned like any other: nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace kelvarn_common {

// The file's bytes. Errors: no_such_file_or_directory when absent,
// is_a_directory, invalid_argument for other non-regular files, file_too_large when it holds more
// than `limit` bytes (no more than that is read), or the system's error.
std::expected<std::string, std::error_code> read_bytes(const std::filesystem::path& path,
                                                       size_t limit = SIZE_MAX);

// The same, for a file whose bytes must be UTF-8 (illegal_byte_sequence otherwise).
std::expected<std::string, std::error_code> read_utf8(const std::filesystem::path& path,
                                                      size_t limit = SIZE_MAX);

}  // namespace kelvarn_common
