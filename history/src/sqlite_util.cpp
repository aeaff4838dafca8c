// Typed reads and bindings over the SQLite C API for the history store.
#include "sqlite_util.h"

#include <fmt/format.h>

namespace kelvarn_history::sql {

HistoryError::Sqlite last_sqlite(sqlite3* conn) {
  return HistoryError::Sqlite{sqlite3_extended_errcode(conn), sqlite3_errmsg(conn),
                              sqlite3_system_errno(conn)};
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
  HistoryError::Sqlite err{sqlite3_extended_errcode(conn), msg ? msg : sqlite3_errstr(rc),
                           sqlite3_system_errno(conn)};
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
