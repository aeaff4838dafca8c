/*
 * Reads a whole regular file into memory up to a byte limit, and read_utf8() additionally refuses
 * content that is not valid UTF-8. Failures come back as error codes, without partial content.
 */
#include "common/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/text.h"
#include "support/unique_fd.h"

namespace kelvarn_common {

std::expected<std::string, std::error_code> read_bytes(const std::filesystem::path& path,
                                                       size_t limit) {
  // Non-blocking open: a FIFO planted in the file's place must not hang the reader.
  dessaro_core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::unexpected(std::error_code(errno, std::system_category()));
  struct stat st {};
  // Asks the open descriptor, not the path, so the type checked belongs to the very file that is
  // read.
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(std::error_code(errno, std::system_category()));
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    if (n == 0) break;
    // out never grows past limit, so the subtraction cannot wrap. With a limit of 4096, a file of
    // 4096 bytes passes and one of 4097 fails.
    if (static_cast<size_t>(n) > limit - out.size())
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::expected<std::string, std::error_code> read_utf8(const std::filesystem::path& path,
                                                      size_t limit) {
  auto out = read_bytes(path, limit);
  if (out && !dessaro_core::text::valid_utf8(*out))
    return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  return out;
}

}  // namespace kelvarn_common
