#include "support/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace dessaro_core::fd_io {

std::expected<void, std::error_code> write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    data += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

}  // namespace dessaro_core::fd_io
