#include "support/note.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "support/text.h"
#include "support/unique_fd.h"

namespace dessaro_log::time {

Now now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const int64_t secs =
      since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(since).count();
  Now result{secs, std::nullopt};
  const time_t t = static_cast<time_t>(secs);
  struct tm tm {};
  if (::localtime_r(&t, &tm) == nullptr) return result;
  const int64_t year = static_cast<int64_t>(tm.tm_year) + 1900;
  if (year < 0 || tm.tm_mon < 0 || tm.tm_mday < 0 || tm.tm_hour < 0 || tm.tm_min < 0 ||
      tm.tm_sec < 0)
    return result;
  result.local = Civil{static_cast<int32_t>(year),        static_cast<uint32_t>(tm.tm_mon + 1),
                       static_cast<uint32_t>(tm.tm_mday), static_cast<uint32_t>(tm.tm_hour),
                       static_cast<uint32_t>(tm.tm_min),  static_cast<uint32_t>(tm.tm_sec)};
  return result;
}

}  // namespace dessaro_log::time

namespace dessaro_log::diag {

using dessaro_core::UniqueFd;

namespace {

bool valid_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name)
    if (c == '/' || c == ':' || c == '\\' || c == '\0') return false;
  return true;
}

// Everything below up to write_entry_raw allocates nothing and calls only async-signal-safe
// functions: the panic hook runs it from a fatal-signal handler.

// Opens a note file below the directory handle: never through a link, only the user's own
// regular file, always left at mode 0600. Sets `error` (an errno value or NOTE_NOT_OWN_FILE) when
// it gives no file.
UniqueFd open_note(int dir_fd, const char* name, int& error) {
  UniqueFd fd(::openat(dir_fd, name,
                       O_RDWR | O_CREAT | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid() && errno != EISDIR) {
    error = errno;
    return {};
  }
  struct stat st {};
  if (fd.valid() && ::fstat(fd.get(), &st) != 0) {
    error = errno;
    return {};
  }
  if (!fd.valid() || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    error = NOTE_NOT_OWN_FILE;
    return {};
  }
  if (::fchmod(fd.get(), 0600) != 0) {
    error = errno;
    return {};
  }
  return fd;
}

// The file's size, or -1 with errno set.
int64_t size_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// Copies the first `size` bytes of `from` (read position at its start) into `to`.
void copy_prefix(int from, int to, uint64_t size) {
  uint64_t left = size;
  while (left > 0) {
    const ssize_t n = ::sendfile(to, from, nullptr, left);
    if (n <= 0) break;
    left -= static_cast<uint64_t>(n);
  }
  // sendfile unsupported here: plain copy of what is left, with a buffer small enough for a
  // signal handler's stack.
  char buf[4096];
  while (left > 0) {
    const ssize_t n = ::read(from, buf, std::min<uint64_t>(left, sizeof buf));
    if (n <= 0) return;
    if (::write(to, buf, static_cast<size_t>(n)) != n) return;
    left -= static_cast<uint64_t>(n);
  }
}

// 0 or an errno value.
int roll_over_if_needed(int dir_fd, int fd, const char* rolled, uint64_t entry_len) {
  const uint64_t limit = entry_len <= CAP_BYTES ? CAP_BYTES - entry_len : 0;
  int64_t size = size_of(fd);
  if (size < 0) return errno;
  if (static_cast<uint64_t>(size) <= limit) return 0;
  int ignored = 0;
  if (UniqueFd old = open_note(dir_fd, rolled, ignored); old.valid()) {
    if (::ftruncate(old.get(), 0) == 0) {
      if (::lseek(fd, 0, SEEK_SET) < 0) return errno;
      copy_prefix(fd, old.get(), static_cast<uint64_t>(size));
    }
  }
  size = size_of(fd);
  if (size < 0) return errno;
  if (static_cast<uint64_t>(size) > limit && ::ftruncate(fd, 0) != 0) return errno;
  return 0;
}

// The folder open as `fd`, when it is the user's own, is left open to the user alone: logs hold
// sign-in codes, paths and model names. A folder an older build made 0755 is tightened here.
int kept_private(int fd) {
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
    (void)::fchmod(fd, 0700);
  return fd;
}

// Opens `dir`, first making its missing folders one by one with 0700 (the notes are private to
// the user). -1 with errno set when it cannot.
int open_logs_dir(const char* dir) {
  constexpr int FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const int fd = ::open(dir, FLAGS);
  if (fd >= 0) return kept_private(fd);
  if (errno != ENOENT) return fd;
  char path[PATH_MAX];
  const size_t len = std::strlen(dir);
  if (len >= sizeof path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(path, dir, len + 1);
  // Every prefix in turn: an existing one answers EEXIST before any other error.
  for (size_t i = 1; i <= len; ++i) {
    if (i < len && path[i] != '/') continue;
    const char kept = path[i];
    path[i] = '\0';
    const bool made = ::mkdir(path, 0700) == 0 || errno == EEXIST;
    path[i] = kept;
    if (!made) return -1;
  }
  return kept_private(::open(dir, FLAGS));
}

std::expected<void, NoteError> note_result(int raw, std::string_view file_name) {
  switch (raw) {
    case 0:
      return {};
    case NOTE_BAD_NAME:
      return std::unexpected(
          NoteError{std::make_error_code(std::errc::invalid_argument),
                    "日志文件名只能是一个名字：" + dessaro_core::text::debug_quote(file_name)});
    case NOTE_NOT_OWN_FILE:
      return std::unexpected(NoteError{std::make_error_code(std::errc::permission_denied),
                                       "日志文件不是自己的普通文件"});
    case NOTE_SHORT_WRITE:
      return std::unexpected(NoteError{std::make_error_code(std::errc::io_error), {}});
    default:
      return std::unexpected(NoteError{{raw, std::system_category()}, {}});
  }
}

}  // namespace

std::string NoteError::text() const {
  if (!message.empty()) return message;
  return fmt::format("{} (os error {})", code.message(), code.value());
}

std::string stamp() {
  const auto t = time::now();
  if (!t.local) return fmt::format("{}", t.epoch_secs);
  const auto& c = *t.local;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second);
}

void note(const std::optional<std::filesystem::path>& data_root, std::string_view tag,
          std::string_view message) {
  if (data_root && append_to(*data_root, "desktop.log", stamp(), tag, message)) return;
  std::string line(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::expected<void, NoteError> append_to(const std::filesystem::path& data_root,
                                         std::string_view file_name, std::string_view stamp_text,
                                         std::string_view tag, std::string_view message) {
  std::string one_line(message);
  for (char& c : one_line)
    if (c == '\n') c = ' ';
  return write_entry(data_root, file_name, fmt::format("{} [{}] {}\n", stamp_text, tag, one_line));
}

int write_entry_raw(const char* logs_dir, const char* file_name, const char* bytes, size_t len) {
  if (!valid_file_name(file_name)) return NOTE_BAD_NAME;
  char rolled[NAME_MAX + 3];
  const size_t name_len = std::strlen(file_name);
  if (name_len > NAME_MAX) return ENAMETOOLONG;
  std::memcpy(rolled, file_name, name_len);
  std::memcpy(rolled + name_len, ".1", 3);
  UniqueFd dir_fd(open_logs_dir(logs_dir));
  if (!dir_fd.valid()) return errno;
  int error = 0;
  UniqueFd fd = open_note(dir_fd.get(), file_name, error);
  if (!fd.valid()) return error;
  if (const int r = roll_over_if_needed(dir_fd.get(), fd.get(), rolled, len); r != 0) return r;
  const ssize_t n = ::write(fd.get(), bytes, len);
  if (n < 0) return errno;
  return static_cast<size_t>(n) == len ? 0 : NOTE_SHORT_WRITE;
}

std::expected<void, std::error_code> make_logs_dir(const std::filesystem::path& logs_dir) {
  UniqueFd fd(open_logs_dir(logs_dir.c_str()));
  if (!fd.valid()) return std::unexpected(std::error_code(errno, std::system_category()));
  return {};
}

std::expected<void, NoteError> write_entry(const std::filesystem::path& data_root,
                                           std::string_view file_name, std::string_view bytes) {
  // Checked here too: the C string handed on would end at an embedded NUL.
  if (!valid_file_name(file_name)) return note_result(NOTE_BAD_NAME, file_name);
  const auto dir = data_root / "logs";
  return note_result(
      write_entry_raw(dir.c_str(), std::string(file_name).c_str(), bytes.data(), bytes.size()),
      file_name);
}

}  // namespace dessaro_log::diag
