// Reading a whole small file as UTF-8 text, telling "absent" apart from every other failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace kelvarn_common {

// The file's bytes when they are valid UTF-8. Errors: no_such_file_or_directory when absent,
// is_a_directory, invalid_argument for other non-regular files, file_too_large when it holds more
// than `limit` bytes (no more than that is read), illegal_byte_sequence for bytes that are not
// UTF-8, or the system's error.
std::expected<std::string, std::error_code> read_utf8(const std::filesystem::path& path,
                                                      size_t limit = SIZE_MAX);

}  // namespace kelvarn_common
