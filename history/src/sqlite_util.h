// Small RAII and typed-read helpers over the SQLite C API, private to the history library.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "history/error.h"

namespace kelvarn_history::sql {

struct StmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// Has SQLite report the errno behind each failed system call to this library, which it does in
// the line it logs for the failure, also where it keeps none for sqlite3_system_errno (a commit
// whose flush to the disk failed). Runs before SQLite starts, once; a later call does nothing.
void watch_system_errors();
// The errno of the last system call that failed on this thread with SQLite's extended code
// `code`, then forgotten; 0 when none did.
int take_logged_errno(int code);

// The connection's last error as a HistoryError::Sqlite, with the errno behind it.
HistoryError last_error(sqlite3* conn);
HistoryError::Sqlite last_sqlite(sqlite3* conn);

std::expected<Stmt, HistoryError> prepare(sqlite3* conn, std::string_view sql);
std::expected<void, HistoryError> exec(sqlite3* conn, const char* sql);

// Binding by 1-based parameter number; an absent value binds NULL.
int bind(sqlite3_stmt* stmt, int index, std::int64_t value);
int bind(sqlite3_stmt* stmt, int index, std::string_view value);
int bind(sqlite3_stmt* stmt, int index, const std::optional<std::string>& value);
int bind(sqlite3_stmt* stmt, int index, const std::optional<std::int64_t>& value);

// Strict column reads: the stored type must match; NULL only where the value is optional.
using ReadResult = HistoryError::Sqlite;
std::expected<std::int64_t, ReadResult> read_int(sqlite3_stmt* stmt, int column);
std::expected<std::optional<std::int64_t>, ReadResult> read_opt_int(sqlite3_stmt* stmt, int column);
std::expected<std::string, ReadResult> read_text(sqlite3_stmt* stmt, int column);
std::expected<std::optional<std::string>, ReadResult> read_opt_text(sqlite3_stmt* stmt, int column);

}  // namespace kelvarn_history::sql
