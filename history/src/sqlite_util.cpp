// Typed reads and bindings over the SQLite C API for the history store.
#include "sqlite_util.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <charconv>
#include <cstring>
#include <mutex>
#include <string_view>

#include "sqlite_lazy.h"

namespace kelvarn_history::sql {

namespace {

struct Logged {
  int code = 0;
  int error = 0;
};
thread_local Logged last_logged;

// SQLite's Unix layer logs a failed call as "os_unix.c:LINE: (ERRNO) call(path) - words".
void on_log(void*, int code, const char* message) {
  const int primary = code & 0xFF;
  if ((primary != SQLITE_IOERR && primary != SQLITE_CANTOPEN) || message == nullptr) return;
  const char* open = std::strstr(message, ": (");
  if (open == nullptr) return;
  const std::string_view rest(open + 3);
  int error = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), error);
  if (ec != std::errc() || end == rest.data() + rest.size() || *end != ')' || error <= 0) return;
  last_logged = {code, error};
}

// Whether the program already has SQLite's library among its loaded objects. Asked of the
// symbols already bound rather than by the library's name: the loader answers a name by looking
// for the file (its cache, the file itself) even when told not to load it, at every start.
bool sqlite_loaded() {
  void* config = dlsym(RTLD_DEFAULT, "sqlite3_config");
  Dl_info info{};
  return config != nullptr && dladdr(config, &info) != 0 && info.dli_fname != nullptr &&
         std::strstr(info.dli_fname, "libsqlite3.so") != nullptr;
}

// SQLite takes its log callback only before it has started. The library is opened on first use,
// and every open of a store sets the callback before its first connection. A program that links
// SQLite itself may start it before any store opens: there the callback is set before main.
const bool WATCHING = [] {
  if (sqlite_loaded()) watch_system_errors();
  return true;
}();

}  // namespace

void watch_system_errors() {
  static std::once_flag once;
  std::call_once(once, [] { (void)sqlite_lazy::set_log(on_log, nullptr); });
}

int take_logged_errno(int code) {
  const Logged logged = last_logged;
  last_logged = {};
  return logged.code == code ? logged.error : 0;
}

HistoryError::Sqlite last_sqlite(sqlite3* conn) {
  const int code = sqlite3_extended_errcode(conn);
  const int logged = take_logged_errno(code);
  return HistoryError::Sqlite{code, sqlite3_errmsg(conn),
                              logged != 0 ? logged : sqlite3_system_errno(conn)};
}

HistoryError last_error(sqlite3* conn) { return last_sqlite(conn); }

std::expected<Stmt, HistoryError> prepare(sqlite3* conn, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(conn, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::unexpected(last_error(conn));
  }
  return Stmt(raw);
}

std::expected<void, HistoryError> exec(sqlite3* conn, const char* sql) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(conn, sql, nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return {};
  const int code = sqlite3_extended_errcode(conn);
  const int logged = take_logged_errno(code);
  HistoryError::Sqlite err{code, msg ? msg : sqlite3_errstr(rc),
                           logged != 0 ? logged : sqlite3_system_errno(conn)};
  sqlite3_free(msg);
  return std::unexpected(HistoryError(std::move(err)));
}

int bind(sqlite3_stmt* stmt, int index, std::int64_t value) {
  return sqlite3_bind_int64(stmt, index, value);
}

int bind(sqlite3_stmt* stmt, int index, std::string_view value) {
  // A null data pointer would bind NULL; an empty text must stay an empty text.
  return sqlite3_bind_text64(stmt, index, value.data() ? value.data() : "", value.size(),
                             SQLITE_TRANSIENT, SQLITE_UTF8);
}

int bind(sqlite3_stmt* stmt, int index, const std::optional<std::string>& value) {
  return value ? bind(stmt, index, std::string_view(*value)) : sqlite3_bind_null(stmt, index);
}

int bind(sqlite3_stmt* stmt, int index, const std::optional<std::int64_t>& value) {
  return value ? bind(stmt, index, *value) : sqlite3_bind_null(stmt, index);
}

namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

ReadResult mismatch(sqlite3_stmt* stmt, int column, const char* wanted) {
  const char* name = sqlite3_column_name(stmt, column);
  return ReadResult{SQLITE_MISMATCH,
                    fmt::format("column {} ({}) holds {}, expected {}", column, name ? name : "?",
                                type_name(sqlite3_column_type(stmt, column)), wanted)};
}

std::string column_text(sqlite3_stmt* stmt, int column) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  const int n = sqlite3_column_bytes(stmt, column);
  return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

std::expected<std::int64_t, ReadResult> read_int(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) != SQLITE_INTEGER) {
    return std::unexpected(mismatch(stmt, column, "INTEGER"));
  }
  return sqlite3_column_int64(stmt, column);
}

std::expected<std::optional<std::int64_t>, ReadResult> read_opt_int(sqlite3_stmt* stmt,
                                                                    int column) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::optional<std::int64_t>{};
  return read_int(stmt, column);
}

std::expected<std::string, ReadResult> read_text(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) != SQLITE_TEXT) {
    return std::unexpected(mismatch(stmt, column, "TEXT"));
  }
  return column_text(stmt, column);
}

std::expected<std::optional<std::string>, ReadResult> read_opt_text(sqlite3_stmt* stmt,
                                                                    int column) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::optional<std::string>{};
  return read_text(stmt, column);
}

}  // namespace kelvarn_history::sql
