#include "support/note.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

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

std::unexpected<NoteError> os_error() {
  return std::unexpected(NoteError{{errno, std::system_category()}, {}});
}

bool valid_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name)
    if (c == '/' || c == ':' || c == '\\' || c == '\0') return false;
  return true;
}

// Opens a note file below the directory handle: never through a link, only the user's own
// regular file, always left at mode 0600.
std::expected<UniqueFd, NoteError> open_note(int dir_fd, const std::string& name) {
  UniqueFd fd(::openat(dir_fd, name.c_str(),
                       O_RDWR | O_CREAT | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid() && errno != EISDIR) return os_error();
  struct stat st {};
  if (fd.valid() && ::fstat(fd.get(), &st) != 0) return os_error();
  if (!fd.valid() || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(NoteError{std::make_error_code(std::errc::permission_denied),
                                     "日志文件不是自己的普通文件"});
  }
  if (::fchmod(fd.get(), 0600) != 0) return os_error();
  return fd;
}

std::expected<uint64_t, NoteError> size_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_error();
  return static_cast<uint64_t>(st.st_size);
}

// Copies the first `size` bytes of `from` (read position at its start) into `to`.
void copy_prefix(int from, int to, uint64_t size) {
  uint64_t left = size;
  while (left > 0) {
    const ssize_t n = ::sendfile(to, from, nullptr, left);
    if (n <= 0) break;
    left -= static_cast<uint64_t>(n);
  }
  if (left == 0) return;
  char buf[65536];  // sendfile unsupported here: plain copy of what is left
  while (left > 0) {
    const ssize_t n = ::read(from, buf, std::min<uint64_t>(left, sizeof buf));
    if (n <= 0) return;
    if (::write(to, buf, static_cast<size_t>(n)) != n) return;
    left -= static_cast<uint64_t>(n);
  }
}

std::expected<void, NoteError> roll_over_if_needed(int dir_fd, int fd, const std::string& rolled,
                                                   uint64_t entry_len) {
  const uint64_t limit = entry_len <= CAP_BYTES ? CAP_BYTES - entry_len : 0;
  auto size = size_of(fd);
  if (!size) return std::unexpected(size.error());
  if (*size <= limit) return {};
  if (auto old = open_note(dir_fd, rolled); old) {
    if (::ftruncate(old->get(), 0) == 0) {
      if (::lseek(fd, 0, SEEK_SET) < 0) return os_error();
      copy_prefix(fd, old->get(), *size);
    }
  }
  size = size_of(fd);
  if (!size) return std::unexpected(size.error());
  if (*size > limit && ::ftruncate(fd, 0) != 0) return os_error();
  return {};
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

std::expected<void, NoteError> write_entry(const std::filesystem::path& data_root,
                                           std::string_view file_name, std::string_view bytes) {
  if (!valid_file_name(file_name)) {
    return std::unexpected(
        NoteError{std::make_error_code(std::errc::invalid_argument),
                  "日志文件名只能是一个名字：" + dessaro_core::text::debug_quote(file_name)});
  }
  const auto dir = data_root / "logs";
  std::error_code ec;
  // Missing folders are made one by one with 0700: the notes are private to the user.
  {
    std::vector<std::filesystem::path> missing;
    for (auto p = dir;
         !p.empty() && !std::filesystem::exists(std::filesystem::symlink_status(p, ec));
         p = p.parent_path()) {
      missing.push_back(p);
      if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return os_error();
    }
  }
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir_fd.valid()) return os_error();
  const std::string name(file_name);
  auto fd = open_note(dir_fd.get(), name);
  if (!fd) return std::unexpected(fd.error());
  if (auto r = roll_over_if_needed(dir_fd.get(), fd->get(), name + ".1", bytes.size()); !r)
    return r;
  const ssize_t n = ::write(fd->get(), bytes.data(), bytes.size());
  if (n < 0) return os_error();
  if (static_cast<size_t>(n) != bytes.size())
    return std::unexpected(NoteError{std::make_error_code(std::errc::io_error), {}});
  return {};
}

}  // namespace dessaro_log::diag
