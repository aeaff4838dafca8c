#include "support/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/text.h"
#include "support/unique_fd.h"

namespace dessaro_core {

std::expected<std::string, std::error_code> read_bytes(const std::filesystem::path& path,
                                                       size_t limit, Links links) {
  // Non-blocking open: a FIFO planted in the file's place must not hang the reader.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::refuse ? O_NOFOLLOW : 0);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd.valid()) return std::unexpected(std::error_code(errno, std::system_category()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(std::error_code(errno, std::system_category()));
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // Read straight into the text, sized from the file's length (one byte more, to see the end
  // without a regrowth): a large file copied through a small buffer and regrown on the way costs
  // several times the read itself.
  std::string out;
  if (st.st_size > 0)
    out.resize(std::min<uint64_t>(static_cast<uint64_t>(st.st_size),
                                  std::min<uint64_t>(limit, SIZE_MAX - 1)) +
               1);
  size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(std::max<size_t>(16384, out.size() * 2));
    const ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    if (n == 0) break;
    if (static_cast<size_t>(n) > limit - used)
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    used += static_cast<size_t>(n);
  }
  out.resize(used);
  return out;
}

std::expected<std::string, std::error_code> read_utf8(const std::filesystem::path& path,
                                                      size_t limit, Links links) {
  auto out = read_bytes(path, limit, links);
  if (out && !text::valid_utf8(*out))
    return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  return out;
}

}  // namespace dessaro_core
