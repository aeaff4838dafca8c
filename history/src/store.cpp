// The history store: opening the profile's database (integrity check, pragmas, schema) and the
// session operations on it. Called by the client's history adapter, one Store per operation.
#include "history/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "history/media.h"
#include "history/store_rows.h"
#include "schema.h"
#include "sqlite_lazy.h"
#include "sqlite_util.h"

namespace kelvarn_history {

namespace fs = std::filesystem;

namespace {

constexpr int BUSY_TIMEOUT_MS = 5000;
// The database holds the user's conversations: only the user may read it. SQLite gives its WAL
// and shared-memory files the database file's own permissions.
constexpr mode_t DB_FILE_MODE = 0600;

std::int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

fs::path root_of(const fs::path& db_path) {
  fs::path parent = db_path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Creates a missing database file with private permissions before SQLite opens it, since SQLite
// would create it world-readable under the usual umask. A URI name is SQLite's to interpret.
void create_private(const fs::path& db_path) {
  if (std::string_view(db_path.native()).starts_with("file:")) return;
  const int fd =
      ::open(db_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, DB_FILE_MODE);
  if (fd >= 0) ::close(fd);
  // Any failure is left to SQLite's own open, which then reports it.
}

bool is_busy(int code) {
  const int primary = code & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// The errno of the last system call that failed on the database file of `conn`, 0 when none did.
int file_errno(sqlite3* conn) {
  int error = 0;
  if (sqlite3_file_control(conn, "main", SQLITE_FCNTL_LAST_ERRNO, &error) != SQLITE_OK) return 0;
  return error;
}

// Whether a check's answer tells of pages it could not read rather than of damage: SQLite
// reports a page read that failed as a line of the answer ("Page 3: unable to get the page. error
// code=266"), not as an error of the statement. A page it could not get for being corrupt is
// damage.
bool unreadable_pages(std::string_view answer) {
  static constexpr std::string_view MARK = "unable to get the page. error code=";
  bool any = false;
  for (size_t at = answer.find(MARK); at != std::string_view::npos;
       at = answer.find(MARK, at + MARK.size())) {
    const std::string_view rest = answer.substr(at + MARK.size());
    int code = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
    if (ec != std::errc() || (code & 0xFF) == SQLITE_CORRUPT || (code & 0xFF) == SQLITE_NOTADB)
      return false;
    any = true;
  }
  return any;
}

// "PRAGMA quick_check" must answer exactly "ok". Only a check that ran over the whole file and
// answered otherwise, or SQLite's own verdict that the file is corrupt or no database, counts as
// damage. A check that could not run or could not read the file says nothing about it: the
// database is busy or locked (in use), the disk is full (the shared-memory index or a hot
// journal's rollback needs room), the WAL index beside the file cannot be created (a read-only
// folder or disk), a read failed (an I/O error) or the process is out of descriptors. Each is
// reported as what it is and the file is left as it is.
std::expected<void, HistoryError> check_integrity(sqlite3* conn, const fs::path& db_path) {
  auto stmt = sql::prepare(conn, "PRAGMA quick_check");
  int rc = SQLITE_OK;
  if (stmt) {
    rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0));
      const std::string_view answer = text != nullptr ? text : "";
      if (answer == "ok") return {};
      if (const int error = file_errno(conn); error != 0 || unreadable_pages(answer)) {
        std::string words(answer);
        std::ranges::replace(words, '\n', ' ');
        return std::unexpected(HistoryError(HistoryError::Sqlite{
            SQLITE_IOERR_READ, "the integrity check could not read the file: " + words, error}));
      }
    }
  }
  if (rc != SQLITE_ROW) {
    if (is_busy(sqlite3_extended_errcode(conn))) {
      return std::unexpected(HistoryError(HistoryError::Busy{db_path, sqlite3_errmsg(conn)}));
    }
    HistoryError::Sqlite error = sql::last_sqlite(conn);
    if (!error.corrupt()) return std::unexpected(HistoryError(std::move(error)));
  }
  return std::unexpected(HistoryError(HistoryError::Corrupt{db_path}));
}

// A path as a SQLite URI file name: every byte but the unreserved ones and "/" escaped.
std::string file_uri(const fs::path& path, std::string_view query) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out = "file:";
  for (const unsigned char c : path.native()) {
    if (std::isalnum(c) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  out += '?';
  out += query;
  return out;
}

// SQLite, opened on the first use of a store; when it cannot be opened (no descriptor or memory
// left at that moment), a can't-open error with the loader's message, and the next open tries
// again.
std::expected<void, HistoryError> library_open() {
  auto ok = sqlite_lazy::open();
  if (ok) return {};
  return std::unexpected(
      HistoryError(HistoryError::Sqlite{SQLITE_CANTOPEN, std::move(ok.error())}));
}

// Opens read-only and runs the integrity check; a check that ran and found damage is Corrupt,
// one that could not run is that error.
std::expected<std::unique_ptr<sqlite3, void (*)(sqlite3*)>, HistoryError> open_checked(
    const std::string& name, int flags, const fs::path& db_path) {
  if (auto ok = library_open(); !ok) return std::unexpected(ok.error());
  sql::watch_system_errors();
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  std::unique_ptr<sqlite3, void (*)(sqlite3*)> conn(raw, [](sqlite3* db) { sqlite3_close_v2(db); });
  if (rc != SQLITE_OK) {
    if (!conn) return std::unexpected(HistoryError(HistoryError::Sqlite{rc, sqlite3_errstr(rc)}));
    return std::unexpected(sql::last_error(conn.get()));
  }
  if (sqlite3_busy_timeout(conn.get(), BUSY_TIMEOUT_MS) != SQLITE_OK)
    return std::unexpected(sql::last_error(conn.get()));
  if (auto ok = check_integrity(conn.get(), db_path); !ok) return std::unexpected(ok.error());
  return conn;
}

// Runs a set-up statement, waiting out another connection's lock for up to the busy time-out.
// SQLite does not call its busy handler everywhere: switching a fresh file to WAL while another
// connection switches it too answers "database is locked" at once, so the first openings of a
// new profile, which come together, would fail. Every set-up statement may run again safely.
std::expected<void, HistoryError> exec_waiting(sqlite3* conn, const char* statement) {
  constexpr auto PAUSE = std::chrono::milliseconds(10);
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(BUSY_TIMEOUT_MS);
  while (true) {
    auto done = sql::exec(conn, statement);
    if (done || !is_busy(sqlite3_extended_errcode(conn)) ||
        std::chrono::steady_clock::now() >= give_up)
      return done;
    std::this_thread::sleep_for(PAUSE);
  }
}

std::expected<void, HistoryError> set_up(sqlite3* conn) {
  for (const char* pragma :
       {"PRAGMA foreign_keys = ON", "PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL"}) {
    if (auto done = exec_waiting(conn, pragma); !done) return done;
  }
  return exec_waiting(conn, schema::SCRIPT);
}

// Rolls back an open transaction on every early return of record_turn.
class WriteTxn {
 public:
  explicit WriteTxn(sqlite3* conn) : conn_(conn) {}
  WriteTxn(const WriteTxn&) = delete;
  WriteTxn& operator=(const WriteTxn&) = delete;
  ~WriteTxn() {
    if (sqlite3_get_autocommit(conn_) == 0)
      sqlite3_exec(conn_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

 private:
  sqlite3* conn_;
};

std::expected<std::int64_t, HistoryError> existing_session(sqlite3* conn, std::int64_t id) {
  auto stmt = sql::prepare(conn, "SELECT id FROM history_session WHERE id=?1");
  if (!stmt) return std::unexpected(stmt.error());
  sql::bind(stmt->get(), 1, id);
  const int rc = sqlite3_step(stmt->get());
  if (rc == SQLITE_ROW) return id;
  if (rc == SQLITE_DONE) return std::unexpected(HistoryError(HistoryError::SessionNotFound{id}));
  return std::unexpected(sql::last_error(conn));
}

std::expected<std::int64_t, HistoryError> new_session(sqlite3* conn, const NewSession& session,
                                                      const std::vector<ResolvedArtifact>& inputs,
                                                      std::int64_t now) {
  const std::optional<std::string> title =
      session.title ? session.title : store::rows::derive_title(inputs);
  auto meta = store::rows::json_str(session.meta);
  if (!meta) return std::unexpected(meta.error());
  auto stmt = sql::prepare(conn,
                           "INSERT INTO history_session(kind, title, meta, created_at, updated_at) "
                           "VALUES(?1, ?2, ?3, ?4, ?4)");
  if (!stmt) return std::unexpected(stmt.error());
  sql::bind(stmt->get(), 1, std::string_view(session.kind));
  sql::bind(stmt->get(), 2, title);
  sql::bind(stmt->get(), 3, std::string_view(*meta));
  sql::bind(stmt->get(), 4, now);
  if (sqlite3_step(stmt->get()) != SQLITE_DONE) return std::unexpected(sql::last_error(conn));
  return sqlite3_last_insert_rowid(conn);
}

std::expected<std::int64_t, HistoryError> next_seq(sqlite3* conn, std::int64_t session_id) {
  auto stmt = sql::prepare(
      conn, "SELECT COALESCE(MAX(seq), -1) + 1 FROM history_message WHERE session_id=?1");
  if (!stmt) return std::unexpected(stmt.error());
  sql::bind(stmt->get(), 1, session_id);
  if (sqlite3_step(stmt->get()) != SQLITE_ROW) return std::unexpected(sql::last_error(conn));
  auto seq = sql::read_int(stmt->get(), 0);
  if (!seq) return std::unexpected(HistoryError(seq.error()));
  return *seq;
}

std::expected<void, HistoryError> touch_session(sqlite3* conn, std::int64_t id, std::int64_t now) {
  auto stmt = sql::prepare(conn, "UPDATE history_session SET updated_at=?2 WHERE id=?1");
  if (!stmt) return std::unexpected(stmt.error());
  sql::bind(stmt->get(), 1, id);
  sql::bind(stmt->get(), 2, now);
  if (sqlite3_step(stmt->get()) != SQLITE_DONE) return std::unexpected(sql::last_error(conn));
  return {};
}

void bind_kinds(sqlite3_stmt* stmt, const Kinds& kinds) { sql::bind(stmt, 1, kinds_json(kinds)); }

}  // namespace

void Store::ConnCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Store::Store(fs::path root, std::unique_ptr<sqlite3, ConnCloser> conn, bool copy_input)
    : root_(std::move(root)), conn_(std::move(conn)), copy_input_(copy_input) {}
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

std::expected<Store, HistoryError> Store::open(const fs::path& db_path, bool copy_input) {
  if (auto ok = library_open(); !ok) return std::unexpected(ok.error());
  fs::path root = root_of(db_path);
  struct stat st {};
  const bool existed = ::stat(db_path.c_str(), &st) == 0;
  if (!existed) create_private(db_path);

  sql::watch_system_errors();
  sqlite3* raw = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(db_path.c_str(), &raw, flags, nullptr);
  std::unique_ptr<sqlite3, ConnCloser> conn(raw);
  if (rc != SQLITE_OK) {
    if (!conn) return std::unexpected(HistoryError(HistoryError::Sqlite{rc, sqlite3_errstr(rc)}));
    return std::unexpected(sql::last_error(conn.get()));
  }
  if (sqlite3_busy_timeout(conn.get(), BUSY_TIMEOUT_MS) != SQLITE_OK) {
    return std::unexpected(sql::last_error(conn.get()));
  }
  if (existed) {
    if (auto ok = check_integrity(conn.get(), db_path); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = set_up(conn.get()); !ok) return std::unexpected(ok.error());
  return Store(std::move(root), std::move(conn), copy_input);
}

std::expected<Store, HistoryError> Store::open_in(const fs::path& profile_dir, bool copy_input) {
  return open(profile_dir / DB_FILE_NAME, copy_input);
}

std::expected<Store, HistoryError> Store::open_read_only(const fs::path& db_path) {
  struct stat st {};
  if (::stat(db_path.c_str(), &st) != 0) return std::unexpected(HistoryError::io(db_path, errno));
  const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  auto conn = open_checked(file_uri(db_path, "mode=ro"), flags, db_path);
  if (!conn) {
    const auto* sqlite = conn.error().get_if<HistoryError::Sqlite>();
    if (sqlite == nullptr || !(sqlite->cannot_write() || sqlite->disk_full()))
      return std::unexpected(conn.error());
    // Even a reader needs the WAL index beside the file, which a read-only folder or a full disk
    // cannot take. With no write-ahead log waiting, the file alone holds every committed turn:
    // it is read as it lies, without the index.
    struct stat wal {};
    const fs::path wal_path = db_path.native() + "-wal";
    if (::stat(wal_path.c_str(), &wal) == 0 && wal.st_size > 0)
      return std::unexpected(conn.error());
    auto as_is = open_checked(file_uri(db_path, "immutable=1"), flags, db_path);
    if (!as_is) return std::unexpected(as_is.error());
    conn = std::move(as_is);
  }
  if (auto fk = sql::exec(conn->get(), "PRAGMA foreign_keys = ON"); !fk)
    return std::unexpected(fk.error());
  return Store(root_of(db_path), std::unique_ptr<sqlite3, ConnCloser>(conn->release()), false);
}

std::expected<Store, HistoryError> open_profile_with(
    const std::expected<fs::path, std::string>& profile_dir,
    const std::function<std::expected<bool, std::string>()>& load_copy_setting) {
  if (!profile_dir)
    return std::unexpected(HistoryError(HistoryError::Profile{profile_dir.error()}));
  bool copy_input = false;
  if (auto setting = load_copy_setting(); setting) {
    copy_input = *setting;
  } else {
    std::fprintf(stderr, "[history] 读配置失败，artifacts 暂按默认（只引用不复制）：%s\n",
                 setting.error().c_str());
  }
  return Store::open_in(*profile_dir, copy_input);
}

std::optional<std::string> kinds_json(const Kinds& kinds) {
  if (!kinds) return std::nullopt;
  JsonValue array = JsonValue::array();
  for (const std::string& kind : *kinds) array.push_back(kind);
  return array.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

std::expected<std::vector<ResolvedArtifact>, HistoryError> Store::resolve_artifacts(
    const std::vector<NewArtifact>& artifacts) const {
  std::vector<ResolvedArtifact> out;
  out.reserve(artifacts.size());
  for (const NewArtifact& artifact : artifacts) {
    ResolvedArtifact r{.kind = artifact.kind, .meta = artifact.meta};
    if (const auto* text = std::get_if<TextBody>(&artifact.body)) {
      r.content = text->text;
    } else {
      const auto& media = std::get<MediaBody>(artifact.body);
      auto stored = media::store_media_at(root_, media.path, max_copy_bytes(), copy_input_);
      if (!stored) return std::unexpected(stored.error());
      r.uri = std::move(stored->uri);
      r.bytes = static_cast<std::int64_t>(stored->bytes);
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::expected<std::int64_t, HistoryError> Store::record_turn(RecordTurn turn) {
  sqlite3* conn = conn_.get();
  const std::int64_t now = now_ms();
  // Media is resolved before the transaction, so copying never holds the write lock.
  auto inputs = resolve_artifacts(turn.inputs);
  if (!inputs) return std::unexpected(inputs.error());
  auto outputs = resolve_artifacts(turn.outputs);
  if (!outputs) return std::unexpected(outputs.error());

  // Taking the write lock up front means the next sequence number read below can't be taken by
  // another writer before this one commits.
  if (auto begun = sql::exec(conn, "BEGIN IMMEDIATE"); !begun) {
    return std::unexpected(begun.error());
  }
  WriteTxn txn(conn);

  std::expected<std::int64_t, HistoryError> session_id =
      std::holds_alternative<ExistingSession>(turn.session)
          ? existing_session(conn, std::get<ExistingSession>(turn.session).id)
          : new_session(conn, std::get<NewSession>(turn.session), *inputs, now);
  if (!session_id) return std::unexpected(session_id.error());
  auto seq = next_seq(conn, *session_id);
  if (!seq) return std::unexpected(seq.error());

  if (!inputs->empty()) {
    store::rows::NewMessage question{.session_id = *session_id,
                                     .seq = *seq,
                                     .role = Role::User,
                                     .status = Status::Ok,
                                     .created_at = now,
                                     .direction = Direction::Input,
                                     .artifacts = &*inputs};
    if (auto done = store::rows::insert_message(conn, question); !done) {
      return std::unexpected(done.error());
    }
    ++*seq;
  }
  store::rows::NewMessage answer{.session_id = *session_id,
                                 .seq = *seq,
                                 .role = Role::Assistant,
                                 .model_id = std::move(turn.model_id),
                                 .status = turn.status,
                                 .error = std::move(turn.error),
                                 .latency_ms = turn.latency_ms,
                                 .prompt_tokens = turn.prompt_tokens,
                                 .completion_tokens = turn.completion_tokens,
                                 .created_at = now,
                                 .direction = Direction::Output,
                                 .artifacts = &*outputs};
  if (auto done = store::rows::insert_message(conn, answer); !done) {
    return std::unexpected(done.error());
  }
  if (auto done = touch_session(conn, *session_id, now); !done) {
    return std::unexpected(done.error());
  }
  if (auto done = sql::exec(conn, "COMMIT"); !done) return std::unexpected(done.error());
  return *session_id;
}

std::expected<SessionDetail, HistoryError> Store::load_session(std::int64_t id) {
  sqlite3* conn = conn_.get();
  SessionDetail detail{.id = id};
  {
    auto stmt = sql::prepare(
        conn, "SELECT kind, title, meta, created_at, updated_at FROM history_session WHERE id=?1");
    if (!stmt) return std::unexpected(stmt.error());
    sql::bind(stmt->get(), 1, id);
    const int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_DONE) return std::unexpected(HistoryError(HistoryError::SessionNotFound{id}));
    if (rc != SQLITE_ROW) return std::unexpected(sql::last_error(conn));
    sqlite3_stmt* s = stmt->get();
    auto kind = sql::read_text(s, 0);
    auto title = sql::read_opt_text(s, 1);
    auto meta = sql::read_text(s, 2);
    auto created = sql::read_int(s, 3);
    auto updated = sql::read_int(s, 4);
    if (!kind) return std::unexpected(HistoryError(kind.error()));
    if (!title) return std::unexpected(HistoryError(title.error()));
    if (!meta) return std::unexpected(HistoryError(meta.error()));
    if (!created) return std::unexpected(HistoryError(created.error()));
    if (!updated) return std::unexpected(HistoryError(updated.error()));
    detail.kind = std::move(*kind);
    detail.title = std::move(*title);
    detail.meta = store::rows::parse_meta(*meta);
    detail.created_at = *created;
    detail.updated_at = *updated;
  }

  std::unordered_map<std::int64_t, std::size_t> index_of;
  {
    auto stmt =
        sql::prepare(conn,
                     "SELECT id, seq, role, model_id, status, error, latency_ms, prompt_tokens, "
                     "completion_tokens, created_at FROM history_message WHERE session_id=?1 "
                     "ORDER BY seq, id");
    if (!stmt) return std::unexpected(stmt.error());
    sql::bind(stmt->get(), 1, id);
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(stmt->get())) == SQLITE_ROW) {
      auto message = store::rows::row_to_message(stmt->get());
      if (!message) return std::unexpected(HistoryError(HistoryError::BadData{message.error()}));
      index_of.try_emplace(message->id, detail.messages.size());
      detail.messages.push_back(std::move(*message));
    }
    if (rc != SQLITE_DONE) return std::unexpected(sql::last_error(conn));
  }

  auto stmt = sql::prepare(
      conn,
      "SELECT a.message_id, a.id, a.direction, a.kind, a.content, a.uri, a.bytes, a.meta, "
      "a.created_at FROM history_artifact a JOIN history_message m ON a.message_id = m.id "
      "WHERE m.session_id = ?1 ORDER BY a.id");
  if (!stmt) return std::unexpected(stmt.error());
  sql::bind(stmt->get(), 1, id);
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(stmt->get())) == SQLITE_ROW) {
    auto message_id = sql::read_int(stmt->get(), 0);
    if (!message_id) return std::unexpected(HistoryError(message_id.error()));
    auto artifact = store::rows::row_to_artifact(stmt->get());
    if (!artifact) {
      if (auto* text = std::get_if<std::string>(&artifact.error())) {
        return std::unexpected(HistoryError(HistoryError::BadData{*text}));
      }
      return std::unexpected(std::get<HistoryError>(artifact.error()));
    }
    // A message written after the message query ran is not in the list: its artifacts drop.
    if (auto it = index_of.find(*message_id); it != index_of.end()) {
      detail.messages[it->second].artifacts.push_back(std::move(*artifact));
    }
  }
  if (rc != SQLITE_DONE) return std::unexpected(sql::last_error(conn));
  return detail;
}

std::expected<std::vector<SessionSummary>, HistoryError> Store::list_sessions_in(
    const Kinds& kinds, std::int64_t limit, std::int64_t offset) {
  sqlite3* conn = conn_.get();
  auto stmt = sql::prepare(conn,
                           "SELECT s.id, s.kind, s.title, s.created_at, s.updated_at, "
                           "(SELECT COUNT(*) FROM history_message m WHERE m.session_id = s.id) "
                           "FROM history_session s "
                           "WHERE (?1 IS NULL OR s.kind IN (SELECT value FROM json_each(?1))) "
                           "ORDER BY s.updated_at DESC, s.id DESC LIMIT ?2 OFFSET ?3");
  if (!stmt) return std::unexpected(stmt.error());
  sqlite3_stmt* s = stmt->get();
  bind_kinds(s, kinds);
  sql::bind(s, 2, std::max<std::int64_t>(limit, 0));
  sql::bind(s, 3, std::max<std::int64_t>(offset, 0));
  std::vector<SessionSummary> out;
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    auto id = sql::read_int(s, 0);
    auto kind = sql::read_text(s, 1);
    auto title = sql::read_opt_text(s, 2);
    auto created = sql::read_int(s, 3);
    auto updated = sql::read_int(s, 4);
    auto count = sql::read_int(s, 5);
    for (const auto* err :
         {id ? nullptr : &id.error(), kind ? nullptr : &kind.error(),
          title ? nullptr : &title.error(), created ? nullptr : &created.error(),
          updated ? nullptr : &updated.error(), count ? nullptr : &count.error()}) {
      if (err != nullptr) return std::unexpected(HistoryError(*err));
    }
    out.push_back(
        SessionSummary{*id, std::move(*kind), std::move(*title), *created, *updated, *count});
  }
  if (rc != SQLITE_DONE) return std::unexpected(sql::last_error(conn));
  return out;
}

std::expected<std::int64_t, HistoryError> Store::count_sessions(const Kinds& kinds) {
  sqlite3* conn = conn_.get();
  // Two statements rather than one with "?1 IS NULL OR …": the OR keeps SQLite from looking the
  // kinds up in their index, so it would walk every session.
  auto stmt = sql::prepare(conn, kinds ? "SELECT COUNT(*) FROM history_session "
                                         "WHERE kind IN (SELECT value FROM json_each(?1))"
                                       : "SELECT COUNT(*) FROM history_session WHERE ?1 IS NULL");
  if (!stmt) return std::unexpected(stmt.error());
  bind_kinds(stmt->get(), kinds);
  if (sqlite3_step(stmt->get()) != SQLITE_ROW) return std::unexpected(sql::last_error(conn));
  auto count = sql::read_int(stmt->get(), 0);
  if (!count) return std::unexpected(HistoryError(count.error()));
  return *count;
}

std::expected<bool, HistoryError> Store::delete_session(std::int64_t id) {
  sqlite3* conn = conn_.get();
  auto stmt = sql::prepare(conn, "DELETE FROM history_session WHERE id=?1");
  if (!stmt) return std::unexpected(stmt.error());
  sql::bind(stmt->get(), 1, id);
  if (sqlite3_step(stmt->get()) != SQLITE_DONE) return std::unexpected(sql::last_error(conn));
  return sqlite3_changes(conn) > 0;
}

}  // namespace kelvarn_history
