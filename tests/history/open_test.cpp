// Opening the history database: the schema it leaves, the integrity check on existing files,
// private permissions, and opening through the profile.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../common/temp_home.h"
#include "full_disk.h"
#include "history/store.h"
#include "mounts.h"
#include "test_support.h"

namespace kelvarn_history {
namespace {

using namespace history_test;

// What `sqlite3 FILE .schema` prints for a fresh database. The engine tool reads the same file,
// so this is compared byte for byte.
constexpr const char* EXPECTED_SCHEMA = R"(CREATE TABLE history_session (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  title TEXT,
  meta TEXT NOT NULL DEFAULT 'null',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX idx_history_session_kind ON history_session(kind, updated_at DESC);
CREATE INDEX idx_history_session_updated ON history_session(updated_at DESC, id DESC);
CREATE TABLE history_message (
  id INTEGER PRIMARY KEY,
  session_id INTEGER NOT NULL REFERENCES history_session(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  role TEXT NOT NULL,
  model_id TEXT,
  status TEXT NOT NULL,
  error TEXT,
  latency_ms INTEGER,
  prompt_tokens INTEGER,
  completion_tokens INTEGER,
  created_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX idx_history_message_session ON history_message(session_id, seq);
CREATE TABLE history_artifact (
  id INTEGER PRIMARY KEY,
  message_id INTEGER NOT NULL REFERENCES history_message(id) ON DELETE CASCADE,
  direction TEXT NOT NULL,
  kind TEXT NOT NULL,
  content TEXT,
  uri TEXT,
  bytes INTEGER,
  meta TEXT NOT NULL DEFAULT 'null',
  created_at INTEGER NOT NULL
);
CREATE INDEX idx_history_artifact_message ON history_artifact(message_id);
)";

RecordTurn text_turn(SessionRef session, const std::string& question) {
  RecordTurn turn{.session = std::move(session)};
  turn.inputs.push_back(NewArtifact::text("prompt", question));
  turn.outputs.push_back(NewArtifact::text("answer", "reply to " + question));
  return turn;
}

TEST(HistoryOpen, new_file_gets_exact_schema_wal_and_private_permissions) {
  TempDir dir;
  const fs::path db = dir / "orvalis.sqlite";
  ::umask(022);
  {
    auto store = Store::open(db, false);
    ASSERT_TRUE(store) << store.error().text();
    EXPECT_EQ(store->root(), dir.path());
    EXPECT_EQ(store->max_copy_bytes(), 268435456u);
    ASSERT_TRUE(store->record_turn(text_turn(NewSession{.kind = "chat"}, "hi")));
    // While the connection is open the WAL and shared-memory files exist: private too.
    EXPECT_EQ(mode_of(db), 0600);
    EXPECT_EQ(mode_of(fs::path(db.string() + "-wal")), 0600);
    EXPECT_EQ(mode_of(fs::path(db.string() + "-shm")), 0600);
  }
  EXPECT_EQ(capture({"sqlite3", db.string(), ".schema"}), std::string(EXPECTED_SCHEMA));
  EXPECT_EQ(capture({"sqlite3", db.string(), "PRAGMA journal_mode"}), "wal\n");
}

TEST(HistoryOpen, empty_existing_file_passes_check_and_gets_schema) {
  TempDir dir;
  const fs::path db = dir / "orvalis.sqlite";
  write_file(db, "");
  auto store = Store::open(db, false);
  ASSERT_TRUE(store) << store.error().text();
  EXPECT_EQ(capture({"sqlite3", db.string(), ".schema"}), std::string(EXPECTED_SCHEMA));
}

TEST(HistoryOpen, reopening_keeps_rows_and_schema_unchanged) {
  TempDir dir;
  const fs::path db = dir / "orvalis.sqlite";
  std::int64_t id = 0;
  {
    auto store = Store::open(db, false);
    ASSERT_TRUE(store);
    id = *store->record_turn(text_turn(NewSession{.kind = "chat"}, "first"));
  }
  for (int i = 0; i < 2; ++i) {
    auto store = Store::open(db, false);
    ASSERT_TRUE(store) << store.error().text();
    auto session = store->load_session(id);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->messages.size(), 2u);
  }
  EXPECT_EQ(capture({"sqlite3", db.string(), ".schema"}), std::string(EXPECTED_SCHEMA));
}

TEST(HistoryOpen, root_is_parent_directory_or_dot) {
  TempDir dir;
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  auto bare = Store::open("orvalis.sqlite", false);
  fs::current_path(cwd);
  ASSERT_TRUE(bare) << bare.error().text();
  EXPECT_EQ(bare->root(), fs::path("."));

  auto in_profile = Store::open_in(dir.path(), true);
  ASSERT_TRUE(in_profile);
  EXPECT_EQ(in_profile->root(), dir.path());
  EXPECT_TRUE(in_profile->copy_input());
}

// A damaged or foreign file is refused with its path named, and not one byte of it changes.
TEST(HistoryOpen, damaged_or_foreign_file_is_refused_and_left_byte_identical) {
  struct Case {
    const char* name;
    std::string (*make)(const fs::path& scratch);
  };
  const Case cases[] = {
      {"plain text", [](const fs::path&) { return std::string("hello, not a database\n"); }},
      {"random bytes", [](const fs::path&) { return pattern_bytes(8192, 7); }},
      {"database with a wiped table page",
       [](const fs::path& scratch) {
         const fs::path db = scratch / "wiped.sqlite";
         sqlite3* conn = nullptr;
         sqlite3_open(db.c_str(), &conn);
         sqlite3_exec(conn,
                      "PRAGMA page_size=4096; CREATE TABLE t(a TEXT); "
                      "CREATE INDEX ti ON t(a); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                      "SELECT i+1 FROM n WHERE i<2000) INSERT INTO t SELECT hex(randomblob(40)) "
                      "FROM n;",
                      nullptr, nullptr, nullptr);
         sqlite3_close(conn);
         std::string bytes = read_file(db);
         // Page 3 lies inside the table's tree: garbage there is damage the check must see.
         for (std::size_t i = 2 * 4096; i < 3 * 4096 && i < bytes.size(); ++i) bytes[i] = '\x5a';
         return bytes;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path db = dir / "orvalis.sqlite";
    const std::string before = c.make(dir.path());
    write_file(db, before);
    auto store = Store::open(db, false);
    ASSERT_FALSE(store);
    ASSERT_TRUE(store.error().is<HistoryError::Corrupt>()) << store.error().text();
    EXPECT_EQ(store.error().text(), "历史库损坏，拒绝使用: " + db.string());
    EXPECT_EQ(read_file(db), before);
    EXPECT_FALSE(fs::exists(db.string() + "-wal"));
    // Refused again on the next open: nothing was repaired or moved aside.
    auto again = Store::open(db, false);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is<HistoryError::Corrupt>());
    EXPECT_EQ(read_file(db), before);
  }
}

// A fresh profile's first openings come at once (the client's history panes list in parallel at
// start-up): each waits its turn for the lock instead of failing with "database is locked".
TEST(HistoryOpen, simultaneous_first_openings_of_a_fresh_database_all_succeed) {
  constexpr int ROUNDS = 200;
  constexpr int OPENERS = 4;
  for (int round = 0; round < ROUNDS; ++round) {
    TempDir dir;
    const fs::path db = dir / "orvalis.sqlite";
    std::atomic<int> ready{0};
    std::vector<std::string> failures(OPENERS);
    std::vector<std::thread> openers;
    for (int i = 0; i < OPENERS; ++i)
      openers.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < OPENERS) std::this_thread::yield();
        auto store = Store::open(db, false);
        if (!store) failures[i] = store.error().text();
      });
    for (auto& t : openers) t.join();
    for (const auto& f : failures) ASSERT_EQ(f, "") << "round " << round;
  }
}

// A database held locked by another connection is in use, not damaged: the check reports it as
// busy (after the 5 s busy wait) and the same file opens fine once the lock is gone.
TEST(HistoryOpen, locked_database_is_busy_not_corrupt) {
  TempDir dir;
  const fs::path db = dir / "orvalis.sqlite";
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder,
                         "PRAGMA journal_mode=DELETE; CREATE TABLE keep(x); BEGIN EXCLUSIVE; "
                         "INSERT INTO keep VALUES(1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const std::string before = read_file(db);

  auto store = Store::open(db, false);
  ASSERT_FALSE(store);
  EXPECT_TRUE(store.error().is<HistoryError::Busy>()) << store.error().text();
  EXPECT_EQ(store.error().text(), "历史库正被占用，暂时无法检查: " + db.string());
  EXPECT_EQ(read_file(db), before);

  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  auto later = Store::open(db, false);
  EXPECT_TRUE(later) << later.error().text();
}

// A sound database on a disk with no room left: the check cannot even map the WAL index. That is
// a full disk, not damage — the file is not refused as damaged, not one byte of it changes, and
// it opens with its rows once there is room again.
TEST(HistoryOpen, full_disk_at_the_check_is_a_full_disk_and_leaves_the_file_alone) {
  TempDir dir;
  const fs::path db = dir / "orvalis.sqlite";
  {
    auto store = Store::open(db, false);
    ASSERT_TRUE(store) << store.error().text();
    ASSERT_TRUE(store->record_turn(text_turn(NewSession{.kind = "chat"}, "kept?")));
  }
  ASSERT_FALSE(fs::exists(db.string() + "-shm"));  // the last close took the index away
  const std::string before = read_file(db);
  {
    FullDisk full;
    auto store = Store::open(db, false);
    ASSERT_FALSE(store);
    EXPECT_FALSE(store.error().is<HistoryError::Corrupt>()) << store.error().text();
    const auto* sqlite = store.error().get_if<HistoryError::Sqlite>();
    ASSERT_NE(sqlite, nullptr) << store.error().text();
    EXPECT_TRUE(sqlite->disk_full()) << sqlite->code << " errno " << sqlite->system_errno;
    EXPECT_EQ(read_file(db), before);
  }
  auto later = Store::open(db, false);
  ASSERT_TRUE(later) << later.error().text();
  EXPECT_EQ(later->count_sessions(std::nullopt).value_or(0), 1);
}

// A sound database in a folder nobody may write (root included): SQLite cannot create the WAL
// index beside it, so the integrity check cannot run. That is a store that cannot be written,
// not damage: the open says so, the file is left byte for byte, and the read-only open lists
// and loads its sessions. Writes on that store fail and change nothing.
TEST(HistoryOpen, read_only_folder_is_unwritable_not_damaged_and_opens_read_only) {
  TempDir dir;
  const fs::path db = dir / "orvalis.sqlite";
  std::int64_t id = 0;
  {
    auto store = Store::open(db, false);
    ASSERT_TRUE(store) << store.error().text();
    auto written = store->record_turn(text_turn(NewSession{.kind = "chat"}, "kept?"));
    ASSERT_TRUE(written);
    id = *written;
  }
  ASSERT_FALSE(fs::exists(db.string() + "-shm"));
  const std::string before = read_file(db);
  ReadOnlyFolder read_only(dir.path());
  if (!read_only.ok()) GTEST_SKIP() << "a read-only bind mount needs root";

  auto store = Store::open(db, false);
  ASSERT_FALSE(store);
  EXPECT_FALSE(store.error().is<HistoryError::Corrupt>()) << store.error().text();
  const auto* sqlite = store.error().get_if<HistoryError::Sqlite>();
  ASSERT_NE(sqlite, nullptr) << store.error().text();
  EXPECT_TRUE(sqlite->cannot_write()) << sqlite->code << " errno " << sqlite->system_errno;

  auto reading = Store::open_read_only(db);
  ASSERT_TRUE(reading) << reading.error().text();
  EXPECT_EQ(reading->count_sessions(std::nullopt).value_or(-1), 1);
  auto detail = reading->load_session(id);
  ASSERT_TRUE(detail) << detail.error().text();
  ASSERT_EQ(detail->messages.size(), 2u);
  EXPECT_EQ(detail->messages[0].artifacts.at(0).content, "kept?");
  EXPECT_FALSE(reading->record_turn(text_turn(ExistingSession{id}, "more?")));
  EXPECT_FALSE(reading->delete_session(id));
  EXPECT_EQ(read_file(db), before);
  EXPECT_FALSE(fs::exists(db.string() + "-wal"));

  read_only.lift();
  auto later = Store::open(db, false);
  ASSERT_TRUE(later) << later.error().text();
  EXPECT_EQ(later->count_sessions(std::nullopt).value_or(0), 1);
}

// The same on a real disk with no byte left (a small tmpfs, filled): the open reports a full
// disk, and the read-only open still reads every session, changing nothing.
TEST(HistoryOpen, full_small_disk_is_a_full_disk_and_opens_read_only) {
  TempDir dir;
  SmallDisk disk(dir / "disk", 512 * 1024);
  if (!disk.ok()) GTEST_SKIP() << "mounting a tmpfs needs root";
  const fs::path db = dir / "disk" / "orvalis.sqlite";
  {
    auto store = Store::open(db, false);
    ASSERT_TRUE(store) << store.error().text();
    for (const char* q : {"one?", "two?"})
      ASSERT_TRUE(store->record_turn(text_turn(NewSession{.kind = "chat"}, q)));
  }
  ASSERT_TRUE(disk.fill());
  const std::string before = read_file(db);

  auto store = Store::open(db, false);
  ASSERT_FALSE(store);
  EXPECT_FALSE(store.error().is<HistoryError::Corrupt>()) << store.error().text();
  const auto* sqlite = store.error().get_if<HistoryError::Sqlite>();
  ASSERT_NE(sqlite, nullptr) << store.error().text();
  EXPECT_TRUE(sqlite->disk_full()) << sqlite->code << " errno " << sqlite->system_errno;

  auto reading = Store::open_read_only(db);
  ASSERT_TRUE(reading) << reading.error().text();
  EXPECT_EQ(reading->count_sessions(std::nullopt).value_or(-1), 2);
  const auto listed = reading->list_sessions_in(std::nullopt, 10, 0);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);
  EXPECT_EQ(read_file(db), before);

  disk.free_room();
  auto later = Store::open(db, false);
  ASSERT_TRUE(later) << later.error().text();
  EXPECT_TRUE(later->record_turn(text_turn(NewSession{.kind = "chat"}, "three?")));
}

// The read-only open refuses what the ordinary open refuses: a damaged file, a missing one.
TEST(HistoryOpen, read_only_open_refuses_damage_and_missing_files) {
  TempDir dir;
  write_file(dir / "orvalis.sqlite", "hello, not a database\n");
  auto damaged = Store::open_read_only(dir / "orvalis.sqlite");
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().is<HistoryError::Corrupt>()) << damaged.error().text();
  auto missing = Store::open_read_only(dir / "missing.sqlite");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<HistoryError::Io>()) << missing.error().text();
  EXPECT_FALSE(fs::exists(dir / "missing.sqlite"));
}

TEST(HistoryOpen, unopenable_path_is_a_database_error) {
  TempDir dir;
  auto store = Store::open(dir / "missing-dir/orvalis.sqlite", false);
  ASSERT_FALSE(store);
  EXPECT_TRUE(store.error().is<HistoryError::Sqlite>());
  EXPECT_TRUE(store.error().text().starts_with("数据库错误: ")) << store.error().text();
}

// A folder where the database file goes is not a damaged database: the open says what SQLite
// says of it, and the folder and what it holds are left alone.
TEST(HistoryOpen, folder_at_the_database_path_is_a_database_error_not_damage) {
  TempDir dir;
  const auto db = dir / "orvalis.sqlite";
  std::filesystem::create_directories(db / "kept");
  auto store = Store::open(db, false);
  ASSERT_FALSE(store);
  EXPECT_TRUE(store.error().is<HistoryError::Sqlite>()) << store.error().text();
  EXPECT_TRUE(std::filesystem::is_directory(db / "kept"));
}

TEST(HistoryOpen, profile_error_passes_through_and_creates_nothing) {
  TempDir dir;
  bool config_read = false;
  auto store = open_profile_with(std::unexpected(std::string("无法创建配置目录 /x")), [&] {
    config_read = true;
    return std::expected<bool, std::string>(true);
  });
  ASSERT_FALSE(store);
  EXPECT_TRUE(store.error().is<HistoryError::Profile>());
  EXPECT_EQ(store.error().text(), "无法创建配置目录 /x");
  EXPECT_FALSE(config_read);
}

TEST(HistoryOpen, unreadable_config_costs_one_line_and_leaves_copying_off) {
  TempDir dir;
  testing::internal::CaptureStderr();
  auto store = open_profile_with(dir.path(), [] {
    return std::expected<bool, std::string>(std::unexpected("config.toml: bad value"));
  });
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(store) << store.error().text();
  EXPECT_FALSE(store->copy_input());
  EXPECT_EQ(store->root(), dir.path());
  EXPECT_TRUE(fs::exists(dir / "orvalis.sqlite"));
  EXPECT_EQ(err,
            "[history] 读配置失败，artifacts 暂按默认（只引用不复制）：config.toml: bad value\n");

  auto copying =
      open_profile_with(dir.path(), [] { return std::expected<bool, std::string>(true); });
  ASSERT_TRUE(copying);
  EXPECT_TRUE(copying->copy_input());
}

TEST(HistoryOpen, error_texts) {
  const std::string bad_path = std::string("/tmp/a\xff") + "b";
  const struct {
    HistoryError error;
    std::string text;
  } cases[] = {
      {HistoryError::Sqlite{1, "no such table: x"}, "数据库错误: no such table: x"},
      {HistoryError::Sqlite{SQLITE_IOERR_SHMSIZE, "disk I/O error", ENOSPC},
       "数据库错误: disk I/O error"},
      {HistoryError::Corrupt{bad_path},
       "历史库损坏，拒绝使用: /tmp/a\xEF\xBF\xBD"
       "b"},
      {HistoryError::BadData{"message.role 非法: \"tool\""},
       "数据损坏: message.role 非法: \"tool\""},
      {HistoryError::invalid_input("/x/y", "空文件"), "IO 错误 /x/y: 空文件"},
      {HistoryError::io("/x/z", ENOENT), "IO 错误 /x/z: No such file or directory"},
      {HistoryError::NonUtf8Path{bad_path},
       "路径非 UTF-8（暂不支持）: /tmp/a\xEF\xBF\xBD"
       "b"},
      {HistoryError::SessionNotFound{-42}, "会话不存在: id=-42"},
      {HistoryError::Json{"invalid UTF-8"}, "JSON 编解码错误: invalid UTF-8"},
      {HistoryError::Profile{"profile text"}, "profile text"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

}  // namespace
}  // namespace kelvarn_history

TEST(HistoryOpen, active_profile_database_follows_the_data_root_and_its_copy_setting) {
  TempHome home;
  home.write(".orvalis/profiles/default/config.toml", "artifacts_copy_input = true\n");
  auto store = kelvarn_history::open_profile();
  ASSERT_TRUE(store) << store.error().text();
  EXPECT_TRUE(store->copy_input());
  EXPECT_TRUE(std::filesystem::exists(home.data_root() / "profiles/default/orvalis.sqlite"));
}
