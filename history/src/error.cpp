// Display texts of HistoryError; the wording is fixed and shared with the rest of the client.
#include "history/error.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include "sqlite_lazy.h"
#include "support/text.h"

namespace kelvarn_history {

// Works on the path's raw bytes, so a name in another encoding still gives printable text; the
// result may then no longer open the file.
std::string display_path(const std::filesystem::path& path) {
  return dessaro_core::text::utf8_lossy(path.native());
}

HistoryError HistoryError::io(std::filesystem::path path, int err) {
  // The generic category takes plain errno values, so the stored code compares equal to std::errc
  // constants.
  const std::error_code code(err, std::generic_category());
  return Io{std::move(path), code, code.message()};
}

HistoryError HistoryError::invalid_input(std::filesystem::path path, std::string text) {
  // The code is EINVAL, but the caller's sentence is shown in place of the system's wording.
  return Io{std::move(path), std::make_error_code(std::errc::invalid_argument), std::move(text)};
}

namespace {

// SQLite keeps the errno of the last failed system call and reports it beside its I/O and
// can't-open codes only; beside any other code it may be an older call's.
int errno_of(const HistoryError::Sqlite& e) {
  // An extended code keeps its primary code in the low byte: SQLITE_IOERR_WRITE is 778, and 778 &
  // 0xFF is 10, SQLITE_IOERR.
  const int primary = e.code & 0xFF;
  return primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN ? e.system_errno : 0;
}

}  // namespace

bool HistoryError::Sqlite::disk_full() const {
  const int err = errno_of(*this);
  // A can't-open error with ENOSPC counts here and in cannot_write() too, so a caller that tells
  // the two apart must mind which it asks first.
  return (code & 0xFF) == SQLITE_FULL || err == ENOSPC || err == EDQUOT;
}

bool HistoryError::Sqlite::too_many_files() const {
  const int err = errno_of(*this);
  return err == EMFILE || err == ENFILE;
}

bool HistoryError::Sqlite::corrupt() const {
  const int primary = code & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool HistoryError::Sqlite::cannot_write() const {
  switch (code & 0xFF) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return true;
    case SQLITE_CANTOPEN:
      // A can't-open with no errno (0) also counts as not writable; only EMFILE, ENFILE and EIO
      // are taken out.
      return !too_many_files() && errno_of(*this) != EIO;
    case SQLITE_IOERR:
      return errno_of(*this) == EROFS || errno_of(*this) == EACCES || errno_of(*this) == EPERM;
    default:
      return false;
  }
}

std::string HistoryError::Sqlite::reason() const {
  // The errno comes first because it names the cause, where SQLite's words for the code stay
  // general.
  if (const int err = errno_of(*this); err != 0)
    return std::error_code(err, std::generic_category()).message();
  if (!sqlite_lazy::is_open()) return message;  // the library itself could not be opened
  const char* words = sqlite3_errstr(code);
  return words && *words ? std::string(words) : message;
}

namespace {

// One overload per alternative of Variant: a new alternative without its own overload stops
// std::visit in text() from compiling.
struct Display {
  // Shows SQLite's message alone; the errno's cause comes only from reason().
  std::string operator()(const HistoryError::Sqlite& e) const { return "数据库错误: " + e.message; }
  std::string operator()(const HistoryError::Corrupt& e) const {
    return "历史库损坏，拒绝使用: " + display_path(e.path);
  }
  std::string operator()(const HistoryError::BadData& e) const { return "数据损坏: " + e.text; }
  std::string operator()(const HistoryError::Io& e) const {
    return "IO 错误 " + display_path(e.path) + ": " + e.text;
  }
  std::string operator()(const HistoryError::NonUtf8Path& e) const {
    return "路径非 UTF-8（暂不支持）: " + display_path(e.path);
  }
  std::string operator()(const HistoryError::SessionNotFound& e) const {
    return fmt::format("会话不存在: id={}", e.id);
  }
  std::string operator()(const HistoryError::Json& e) const { return "JSON 编解码错误: " + e.text; }
  // No prefix, as the text is already a complete error sentence.
  std::string operator()(const HistoryError::Profile& e) const { return e.text; }
  std::string operator()(const HistoryError::Busy& e) const {
    return "历史库正被占用，暂时无法检查: " + display_path(e.path);
  }
};

}  // namespace

std::string HistoryError::text() const { return std::visit(Display{}, value_); }

}  // namespace kelvarn_history
