#include "support/fd_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace dessaro_core::fd_io {

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  // SIGPIPE of a write goes to the writing thread: blocked here, it stays pending and is taken
  // back below, so the write only reports EPIPE.
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending_before;
  sigemptyset(&pending_before);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  ::sigpending(&pending_before);
  const bool was_pending = sigismember(&pending_before, SIGPIPE) == 1;

  std::error_code failure;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = std::error_code(errno, std::system_category());
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (failure == std::errc::broken_pipe && !was_pending) {
    const timespec none{};
    while (::sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (failure) return std::unexpected(failure);
  return {};
}

std::expected<UniqueFd, std::error_code> open_regular_for_writing(const std::filesystem::path& path,
                                                                  int flags, mode_t mode) {
  const auto failed = [](int err) {
    return std::unexpected(std::error_code(err, std::generic_category()));
  };
  // O_NONBLOCK makes a FIFO without a reader fail at once (ENXIO) rather than wait for one.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | flags, mode));
  if (!fd.valid()) return failed(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed(errno);
  if (S_ISFIFO(st.st_mode)) return failed(ENXIO);
  if (!S_ISREG(st.st_mode)) return failed(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status == -1 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) == -1) return failed(errno);
  return fd;
}

}  // namespace dessaro_core::fd_io
