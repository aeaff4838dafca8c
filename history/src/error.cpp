// Display texts of HistoryError; the wording is fixed and shared with the rest of the client.
#include "history/error.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include "support/text.h"

namespace kelvarn_history {

std::string display_path(const std::filesystem::path& path) {
  return dessaro_core::text::utf8_lossy(path.native());
}

HistoryError HistoryError::io(std::filesystem::path path, int err) {
  const std::error_code code(err, std::generic_category());
  return Io{std::move(path), code, code.message()};
}

HistoryError HistoryError::invalid_input(std::filesystem::path path, std::string text) {
  return Io{std::move(path), std::make_error_code(std::errc::invalid_argument), std::move(text)};
}

bool HistoryError::Sqlite::disk_full() const {
  return (code & 0xFF) == SQLITE_FULL || system_errno == ENOSPC || system_errno == EDQUOT;
}

bool HistoryError::Sqlite::cannot_write() const {
  switch (code & 0xFF) {
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
      return true;
    case SQLITE_IOERR:
      return system_errno == EROFS || system_errno == EACCES || system_errno == EPERM;
    default:
      return false;
  }
}

namespace {

struct Display {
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
  std::string operator()(const HistoryError::Profile& e) const { return e.text; }
  std::string operator()(const HistoryError::Busy& e) const {
    return "历史库正被占用，暂时无法检查: " + display_path(e.path);
  }
};

}  // namespace

std::string HistoryError::text() const { return std::visit(Display{}, value_); }

}  // namespace kelvarn_history
