/*
 * Opens or creates a lock file without truncating it; a symbolic link as the last path part fails
 * with ELOOP.
 */
#include "support/lockfile.h"

#include <fcntl.h>

#include <cerrno>

namespace dessaro_core::lockfile {

std::expected<UniqueFd, std::error_code> open_lock_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return UniqueFd(fd);
}

}  // namespace dessaro_core::lockfile
