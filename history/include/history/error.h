// The history library's one error type and the Chinese sentence each variant displays as.
// Every store, row and media operation returns it; the client's history adapter only prints it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

namespace kelvarn_history {

class HistoryError {
 public:
  // An error reported by SQLite: its (extended) result code and its message, and for an I/O
  // error the operating system's errno behind it (0 when there is none), which tells a full disk
  // apart from a failing one.
  struct Sqlite {
    int code = 0;
    std::string message;
    int system_errno = 0;
    // No room left: SQLite's own "full" code, or an I/O error whose cause was ENOSPC or EDQUOT.
    bool disk_full() const;
    // The database or its folder cannot be written (a read-only folder or disk, no permission):
    // SQLite's read-only, can't-open and permission codes, or an I/O error caused by EROFS,
    // EACCES or EPERM. The file itself may be perfectly sound. A can't-open for want of
    // descriptors or for a failing disk is not this.
    bool cannot_write() const;
    // The process (EMFILE) or the system (ENFILE) has no descriptor left to open a file with.
    bool too_many_files() const;
    // SQLite itself found the file damaged or no database: its corrupt and not-a-database codes.
    bool corrupt() const;
    // The operating system's words for the errno behind the error, else SQLite's own for the
    // code: never empty.
    std::string reason() const;
  };
  // The existing database file failed its integrity check; it is refused and left untouched.
  struct Corrupt {
    std::filesystem::path path;
  };
  struct BadData {
    std::string text;
  };
  // `error` holds the errno-style code; `text` is what is shown after the path.
  struct Io {
    std::filesystem::path path;
    std::error_code error;
    std::string text;
  };
  struct NonUtf8Path {
    std::filesystem::path path;
  };
  struct SessionNotFound {
    std::int64_t id = 0;
  };
  struct Json {
    std::string text;
  };
  // The active profile's directory could not be had; `text` is that error's own text.
  struct Profile {
    std::string text;
  };
  // The integrity check could not run because another connection holds the database locked.
  // Kept apart from Corrupt: a file in use is not a damaged file.
  struct Busy {
    std::filesystem::path path;
    std::string message;
  };
  using Variant =
      std::variant<Sqlite, Corrupt, BadData, Io, NonUtf8Path, SessionNotFound, Json, Profile, Busy>;

  template <typename T>
  requires std::is_constructible_v<Variant, T&&> HistoryError(T&& v)
      : value_(std::forward<T>(v)) {}  // NOLINT: implicit on purpose

  const Variant& value() const { return value_; }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value_);
  }

  // The display text, e.g. "会话不存在: id=7".
  std::string text() const;

  // An Io error from an errno value, shown with the operating system's text.
  static HistoryError io(std::filesystem::path path, int err);
  // An Io error of the invalid-input kind with a text of our own.
  static HistoryError invalid_input(std::filesystem::path path, std::string text);

 private:
  Variant value_;
};

// A path as display text: bytes that are not valid UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace kelvarn_history
