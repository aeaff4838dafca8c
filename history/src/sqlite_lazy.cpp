// SQLite is opened on first use rather than linked: the store is first opened on a worker after
// the first frame, and linked, the library (with the symbols it binds at load) was mapped and
// relocated before the first frame of every start. Each function the store calls is defined here
// with SQLite's own prototype and forwards to the library's symbol, looked up once.
#include "sqlite_lazy.h"

#include <sqlite3.h>

#include "support/lazy_library.h"

namespace kelvarn_history::sqlite_lazy {
namespace {

constinit dessaro_core::lazy::Libraries<1> sqlite("libsqlite3", "libsqlite3.so.0");

}  // namespace
}  // namespace kelvarn_history::sqlite_lazy

#define ORVALIS_SQLITE(ret, name, params, args) \
  ORVALIS_LAZY_FN(kelvarn_history::sqlite_lazy::sqlite, 0, ret, name, params, args)

ORVALIS_SQLITE(int, sqlite3_open_v2,
               (const char* filename, sqlite3** db, int flags, const char* vfs),
               (filename, db, flags, vfs))
ORVALIS_SQLITE(int, sqlite3_close_v2, (sqlite3 * db), (db))
ORVALIS_SQLITE(int, sqlite3_busy_timeout, (sqlite3 * db, int ms), (db, ms))
ORVALIS_SQLITE(int, sqlite3_exec,
               (sqlite3 * db, const char* sql, int (*callback)(void*, int, char**, char**),
                void* arg, char** errmsg),
               (db, sql, callback, arg, errmsg))
ORVALIS_SQLITE(int, sqlite3_prepare_v2,
               (sqlite3 * db, const char* sql, int bytes, sqlite3_stmt** stmt, const char** tail),
               (db, sql, bytes, stmt, tail))
ORVALIS_SQLITE(int, sqlite3_step, (sqlite3_stmt * stmt), (stmt))
ORVALIS_SQLITE(int, sqlite3_finalize, (sqlite3_stmt * stmt), (stmt))
ORVALIS_SQLITE(int, sqlite3_bind_int64, (sqlite3_stmt * stmt, int index, sqlite3_int64 value),
               (stmt, index, value))
ORVALIS_SQLITE(int, sqlite3_bind_null, (sqlite3_stmt * stmt, int index), (stmt, index))
ORVALIS_SQLITE(int, sqlite3_bind_text64,
               (sqlite3_stmt * stmt, int index, const char* text, sqlite3_uint64 bytes,
                void (*destructor)(void*), unsigned char encoding),
               (stmt, index, text, bytes, destructor, encoding))
ORVALIS_SQLITE(int, sqlite3_column_type, (sqlite3_stmt * stmt, int column), (stmt, column))
ORVALIS_SQLITE(sqlite3_int64, sqlite3_column_int64, (sqlite3_stmt * stmt, int column),
               (stmt, column))
ORVALIS_SQLITE(const unsigned char*, sqlite3_column_text, (sqlite3_stmt * stmt, int column),
               (stmt, column))
ORVALIS_SQLITE(int, sqlite3_column_bytes, (sqlite3_stmt * stmt, int column), (stmt, column))
ORVALIS_SQLITE(const char*, sqlite3_column_name, (sqlite3_stmt * stmt, int column), (stmt, column))
ORVALIS_SQLITE(int, sqlite3_changes, (sqlite3 * db), (db))
ORVALIS_SQLITE(sqlite3_int64, sqlite3_last_insert_rowid, (sqlite3 * db), (db))
ORVALIS_SQLITE(int, sqlite3_get_autocommit, (sqlite3 * db), (db))
ORVALIS_SQLITE(int, sqlite3_db_readonly, (sqlite3 * db, const char* name), (db, name))
ORVALIS_SQLITE(int, sqlite3_file_control, (sqlite3 * db, const char* name, int op, void* arg),
               (db, name, op, arg))
ORVALIS_SQLITE(int, sqlite3_extended_errcode, (sqlite3 * db), (db))
ORVALIS_SQLITE(int, sqlite3_system_errno, (sqlite3 * db), (db))
ORVALIS_SQLITE(const char*, sqlite3_errmsg, (sqlite3 * db), (db))
ORVALIS_SQLITE(const char*, sqlite3_errstr, (int code), (code))
ORVALIS_SQLITE(void, sqlite3_free, (void* memory), (memory))

namespace kelvarn_history::sqlite_lazy {

std::expected<void, std::string> open() { return sqlite.open(); }

bool is_open() { return sqlite.is_open(); }

// Not a definition of sqlite3_config itself: a program that links SQLite as well would have the
// library's own calls of it (its default allocator among them) reach this one-option version.
int set_log(void (*log)(void*, int, const char*), void* arg) {
  if (!sqlite.open()) return SQLITE_ERROR;
  using Config = int(int, ...);
  static Config* const fn = reinterpret_cast<Config*>(sqlite.symbol(0, "sqlite3_config"));
  return fn(SQLITE_CONFIG_LOG, log, arg);
}

}  // namespace kelvarn_history::sqlite_lazy
