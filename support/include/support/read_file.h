// Reading a whole file (as bytes, or as UTF-8 text), telling "absent" apart from every other
// failure. A read error is returned like any other: nothing here throws. The one whole-file reader
// of the code: a file that grows while a job writes it is followed with `LogFollow` instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace dessaro_core {

// Whether the last part of the path may be a symbolic link. Files of the private temporary folder
// (job logs and their kin) are read with `refuse`: a link planted there is never followed.
enum class Links { follow, refuse };

// The file's bytes. Errors: no_such_file_or_directory when absent,
// is_a_directory, invalid_argument for other non-regular files, file_too_large when it holds more
// than `limit` bytes (no more than that is read), too_many_symbolic_link_levels for a link under
// Links::refuse, or the system's error. Never blocks on a FIFO in the file's place.
std::expected<std::string, std::error_code> read_bytes(const std::filesystem::path& path,
                                                       size_t limit = SIZE_MAX,
                                                       Links links = Links::follow);

// The same, for a file whose bytes must be UTF-8 (illegal_byte_sequence otherwise).
std::expected<std::string, std::error_code> read_utf8(const std::filesystem::path& path,
                                                      size_t limit = SIZE_MAX,
                                                      Links links = Links::follow);

// A file of the private temporary folder (a job's log or output, read whole once the job is over):
// never through a link.
inline std::expected<std::string, std::error_code> read_private(const std::filesystem::path& path,
                                                                size_t limit = SIZE_MAX) {
  return read_bytes(path, limit, Links::refuse);
}

}  // namespace dessaro_core
