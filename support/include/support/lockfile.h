// Opens (creating when missing) the file a caller locks; locking itself is the caller's business.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

#include "support/unique_fd.h"

namespace dessaro_core::lockfile {

// Read-write, created with mode 0666 less the umask, never truncated, never through a symbolic link
// in the last component, close-on-exec so child processes inherit no lock.
std::expected<UniqueFd, std::error_code> open_lock_file(const std::filesystem::path& path);

}  // namespace dessaro_core::lockfile
