// The history adapter on the test profile's real database, read back with SQL, and the rebuild of
// a pane from a stored session.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <fstream>

#include "../history/full_disk.h"
#include "../history/mounts.h"
#include "app/convo/history.h"
#include "app_env.h"
#include "common/profile.h"
#include "history/store.h"

namespace {

using namespace vestral_desktop;
namespace hs = kelvarn_history;

// The rows' meta texts of one session: the session's, then its artifacts' in id order.
struct Rows {
  std::string session_meta;
  std::optional<std::string> title;
  std::vector<std::string> artifact_meta;
  std::vector<std::string> roles;
};

Rows rows_of(std::int64_t id) {
  auto store = hs::open_profile();
  EXPECT_TRUE(store.has_value());
  Rows out;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(store->conn(), "SELECT meta, title FROM history_session WHERE id = ?", -1, &st,
                     nullptr);
  sqlite3_bind_int64(st, 1, id);
  if (sqlite3_step(st) == SQLITE_ROW) {
    out.session_meta = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    if (sqlite3_column_type(st, 1) != SQLITE_NULL)
      out.title = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
  }
  sqlite3_finalize(st);
  sqlite3_prepare_v2(store->conn(),
                     "SELECT a.meta, m.role FROM history_artifact a JOIN history_message m ON "
                     "a.message_id = m.id WHERE m.session_id = ? ORDER BY m.seq, a.id",
                     -1, &st, nullptr);
  sqlite3_bind_int64(st, 1, id);
  while (sqlite3_step(st) == SQLITE_ROW) {
    out.artifact_meta.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    out.roles.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
  }
  sqlite3_finalize(st);
  return out;
}

const std::string SHA_A(64, 'a');
const std::string SHA_B(64, 'b');

}  // namespace

TEST(HistoryAdapter, first_turn_creates_the_session_second_appends) {
  const auto first = history::record_chat_turn(std::nullopt, "science", "m1", "What is 2+2?", "4",
                                               std::nullopt, false, {});
  ASSERT_TRUE(first.has_value());
  history::KbCited kb{{{1, "/k/a.md", "alpha"}}, 0, std::nullopt};
  const auto second =
      history::record_chat_turn(first, "science", "m1", "And 3+3?", "6 [1]", kb, true,
                                {{{"a.png", SHA_A}, {"b.png", SHA_B}}, std::nullopt});
  EXPECT_EQ(second, first);

  const Rows rows = rows_of(*first);
  EXPECT_EQ(rows.session_meta, R"({"source":"desktop"})");
  EXPECT_EQ(rows.title, "What is 2+2?");  // derived by the store from the first prompt
  ASSERT_EQ(rows.artifact_meta.size(), 4u);
  EXPECT_EQ(rows.roles, (std::vector<std::string>{"user", "assistant", "user", "assistant"}));
  EXPECT_EQ(rows.artifact_meta[0], "null");
  EXPECT_EQ(rows.artifact_meta[1], "null");
  EXPECT_EQ(rows.artifact_meta[2], R"({"images":[{"name":"a.png","sha256":")" + SHA_A +
                                       R"("},{"name":"b.png","sha256":")" + SHA_B + R"("}]})");
  EXPECT_EQ(
      rows.artifact_meta[3],
      R"({"kb":{"hits":[{"n":1,"file":"/k/a.md","snippet":"alpha"}],"dropped":0},"context_compressed":true})");
  EXPECT_EQ(history::list({"science"}, 50).sessions.front().id, *first);
}

// What a failure of the store means for saving: a damaged file, a store in use, a full disk (also
// when it stops the integrity check), or another failure; a turn whose session is gone is none.
TEST(HistoryAdapter, store_failures_name_why_turns_are_not_saved) {
  using history::SaveTrouble;
  using E = hs::HistoryError;
  const struct {
    E error;
    std::optional<SaveTrouble> want;
  } cases[] = {
      {E::Corrupt{"/p/orvalis.sqlite"}, SaveTrouble::Damaged},
      {E::Sqlite{SQLITE_NOTADB, "file is not a database"}, SaveTrouble::Damaged},
      {E::Busy{"/p/orvalis.sqlite", "locked"}, SaveTrouble::Locked},
      {E::Sqlite{SQLITE_BUSY, "database is locked"}, SaveTrouble::Locked},
      {E::Sqlite{SQLITE_LOCKED_SHAREDCACHE, "locked"}, SaveTrouble::Locked},
      {E::Sqlite{SQLITE_FULL, "database or disk is full"}, SaveTrouble::DiskFull},
      {E::io("/p/media/x", ENOSPC), SaveTrouble::DiskFull},
      {E::io("/p/media/x", EACCES), SaveTrouble::Failed},
      {E::io("/p/artifacts/x", EROFS), SaveTrouble::ReadOnly},
      {E::Sqlite{SQLITE_CANTOPEN, "unable to open database file", ENOENT}, SaveTrouble::ReadOnly},
      {E::Sqlite{SQLITE_READONLY, "attempt to write a readonly database"}, SaveTrouble::ReadOnly},
      {E::Sqlite{SQLITE_IOERR_WRITE, "disk I/O error", EROFS}, SaveTrouble::ReadOnly},
      {E::Sqlite{SQLITE_IOERR_SHMSIZE, "disk I/O error", ENOSPC}, SaveTrouble::DiskFull},
      {E::Sqlite{SQLITE_IOERR_WRITE, "disk I/O error", EDQUOT}, SaveTrouble::DiskFull},
      {E::Sqlite{SQLITE_IOERR_WRITE, "disk I/O error"}, SaveTrouble::IoError},
      {E::Sqlite{SQLITE_IOERR_FSYNC, "disk I/O error", EIO}, SaveTrouble::IoError},
      {E::Sqlite{SQLITE_CANTOPEN, "unable to open database file", EMFILE},
       SaveTrouble::TooManyFiles},
      {E::Sqlite{SQLITE_CANTOPEN, "unable to open database file", ENFILE},
       SaveTrouble::TooManyFiles},
      {E::Sqlite{SQLITE_CANTOPEN, "unable to open database file", EIO}, SaveTrouble::IoError},
      {E::Sqlite{SQLITE_IOERR_READ, "disk I/O error", EROFS}, SaveTrouble::ReadOnly},
      {E::Sqlite{SQLITE_CORRUPT, "database disk image is malformed"}, SaveTrouble::Damaged},
      // An errno beside a code that is no I/O error is an older call's: it says nothing here.
      {E::Sqlite{SQLITE_BUSY, "database is locked", EMFILE}, SaveTrouble::Locked},
      {E::io("/p/media/x", EMFILE), SaveTrouble::TooManyFiles},
      {E::io("/p/media/x", EIO), SaveTrouble::IoError},
      {E::Profile{"no home"}, SaveTrouble::Failed},
      {E::SessionNotFound{7}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(history::kind_of(history::trouble_of(c.error)), c.want) << c.error.text();
  // The page gives the system's own words for the errno, else SQLite's for the code.
  const struct {
    E error;
    std::string reason;
  } reasons[] = {
      {E::Sqlite{SQLITE_IOERR_FSYNC, "disk I/O error", EIO}, "Input/output error"},
      {E::Sqlite{SQLITE_CANTOPEN, "unable to open database file", EMFILE}, "Too many open files"},
      {E::Sqlite{SQLITE_IOERR_WRITE, "disk I/O error"}, "disk I/O error"},
      {E::Sqlite{SQLITE_FULL, "database or disk is full", EIO}, "database or disk is full"},
  };
  for (const auto& c : reasons) {
    const auto trouble = history::trouble_of(c.error);
    ASSERT_TRUE(trouble) << c.error.text();
    EXPECT_EQ(trouble->reason, c.reason) << c.error.text();
  }
}

// On a disk with no room left, opening the sound database for the next turn fails at its
// integrity check: the turn is reported unsaved for a full disk (not a damaged store), and saving
// resumes by itself once there is room.
TEST(HistoryAdapter, full_disk_at_open_is_reported_as_a_full_disk) {
  ASSERT_TRUE(
      history::record_chat_turn(std::nullopt, "chat", "m", "before", "a", std::nullopt, false, {}));
  ASSERT_EQ(history::save_trouble(), std::nullopt);
  {
    history_test::FullDisk full;
    EXPECT_EQ(history::record_chat_turn(std::nullopt, "chat", "m", "during", "a", std::nullopt,
                                        false, {}),
              std::nullopt);
    EXPECT_EQ(history::kind_of(history::save_trouble()), history::SaveTrouble::DiskFull);
  }
  EXPECT_TRUE(
      history::record_chat_turn(std::nullopt, "chat", "m", "after", "a", std::nullopt, false, {}));
  EXPECT_EQ(history::save_trouble(), std::nullopt);
}

// The conditions below are real: the profile folder made read-only for every user (root
// included), and the profile folder on a small disk filled to the last byte.
std::filesystem::path profile_dir() {
  const auto dir = kelvarn_common::profile::dir();
  EXPECT_TRUE(dir.has_value());
  return dir.value_or(std::filesystem::path());
}

// An intact store in a profile folder nobody may write is not damaged: the list shows its
// sessions read-only with the reason, a stored session still loads, and a new turn is reported
// unsaved because the folder is read-only. Once the folder can be written again, so is the
// store.
TEST(HistoryAdapter, read_only_profile_folder_lists_read_only_and_is_not_damaged) {
  const auto kept = history::record_chat_turn(std::nullopt, "chat", "m", "kept read-only?", "yes",
                                              std::nullopt, false, {});
  ASSERT_TRUE(kept);
  const auto before = history::list({"chat"}, 1000);
  ASSERT_FALSE(before.read_only);
  ASSERT_EQ(before.trouble, std::nullopt);
  {
    history_test::ReadOnlyFolder read_only(profile_dir());
    if (!read_only.ok()) GTEST_SKIP() << "a read-only bind mount needs root";
    const auto listing = history::list({"chat"}, 1000);
    EXPECT_EQ(history::kind_of(listing.trouble), history::SaveTrouble::ReadOnly);
    EXPECT_TRUE(listing.read_only);
    EXPECT_EQ(listing.total, before.total);
    ASSERT_FALSE(listing.sessions.empty());
    EXPECT_EQ(listing.sessions.front().id, *kept);
    const auto detail = history::load(*kept);
    ASSERT_TRUE(detail.has_value());
    EXPECT_EQ(history::detail_to_convo(*detail).messages.size(), 2u);

    EXPECT_EQ(history::record_chat_turn(std::nullopt, "chat", "m", "saved?", "no", std::nullopt,
                                        false, {}),
              std::nullopt);
    EXPECT_EQ(history::kind_of(history::save_trouble()), history::SaveTrouble::ReadOnly);
    history::delete_session(*kept);
    EXPECT_EQ(history::list({"chat"}, 1000).total, before.total) << "nothing can be deleted";
  }
  const auto after = history::list({"chat"}, 1000);
  EXPECT_FALSE(after.read_only);
  EXPECT_EQ(after.trouble, std::nullopt);
  EXPECT_TRUE(history::record_chat_turn(std::nullopt, "chat", "m", "saved now?", "yes",
                                        std::nullopt, false, {}));
  EXPECT_EQ(history::save_trouble(), std::nullopt);
}

// On a full disk the list still shows every stored session (read-only, saying the disk is
// full), not an empty list of 0; a turn is reported unsaved for the full disk, and saving
// resumes once there is room.
TEST(HistoryAdapter, full_disk_lists_read_only_with_its_reason) {
  ASSERT_TRUE(history::record_chat_turn(std::nullopt, "chat", "m", "before the disk filled", "ok",
                                        std::nullopt, false, {}));
  const auto before = history::list({"chat"}, 1000);
  ASSERT_GT(before.total, 0u);
  history_test::SmallDisk disk(profile_dir(), 256 * 1024);
  if (!disk.ok()) GTEST_SKIP() << "mounting a tmpfs needs root";
  ASSERT_TRUE(disk.fill());
  const auto listing = history::list({"chat"}, 1000);
  EXPECT_EQ(history::kind_of(listing.trouble), history::SaveTrouble::DiskFull);
  EXPECT_TRUE(listing.read_only);
  EXPECT_EQ(listing.total, before.total);
  EXPECT_EQ(listing.sessions.size(), before.sessions.size());
  EXPECT_EQ(
      history::record_chat_turn(std::nullopt, "chat", "m", "during", "a", std::nullopt, false, {}),
      std::nullopt);
  EXPECT_EQ(history::kind_of(history::save_trouble()), history::SaveTrouble::DiskFull);
  disk.free_room();
  EXPECT_TRUE(
      history::record_chat_turn(std::nullopt, "chat", "m", "after", "a", std::nullopt, false, {}));
  const auto later = history::list({"chat"}, 1000);
  EXPECT_FALSE(later.read_only);
  EXPECT_EQ(later.total, before.total + 1);
}

TEST(HistoryAdapter, blank_turns_write_nothing_and_keep_the_given_session) {
  const auto before = history::list({"chat", "vision"}, 1000).total;
  EXPECT_EQ(
      history::record_chat_turn(std::nullopt, "chat", "m", "q", " \n\t", std::nullopt, false, {}),
      std::nullopt);
  EXPECT_EQ(history::record_chat_turn(41, "chat", "m", "\u3000", "a", std::nullopt, false, {}), 41);
  EXPECT_EQ(history::list({"chat", "vision"}, 1000).total, before);
}

TEST(HistoryAdapter, a_write_to_a_missing_session_keeps_the_pane_session) {
  EXPECT_EQ(history::record_chat_turn(987654, "chat", "m", "q", "a", std::nullopt, false, {}),
            987654);
}

TEST(HistoryAdapter, video_without_frames_and_compression_alone) {
  const auto id = history::record_chat_turn(
      std::nullopt, "vision", "m", "what happens?", "a dog runs", std::nullopt, true,
      {{}, history::VideoRef{std::nullopt, "clip.mp4", SHA_A}});
  ASSERT_TRUE(id);
  const Rows rows = rows_of(*id);
  EXPECT_EQ(rows.artifact_meta[0],
            R"({"video":{"name":"clip.mp4","sha256":")" + SHA_A + R"(","frames":null}})");
  EXPECT_EQ(rows.artifact_meta[1], R"({"context_compressed":true})");
}

TEST(HistoryAdapter, translation_meta_in_order) {
  struct Case {
    std::optional<std::string> src;
    std::string tgt;
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, "zh", R"({"source":"desktop","to_zh":true,"tgt":"zh","src":null})"},
      {"en", "zh-Hant", R"({"source":"desktop","to_zh":false,"tgt":"zh-Hant","src":"en"})"},
  };
  for (const auto& c : cases) {
    history::record_translate("m", "input " + c.tgt, "output", c.src, c.tgt);
    const auto listed = history::list({"translation"}, 1);
    ASSERT_EQ(listed.sessions.size(), 1u);
    EXPECT_EQ(rows_of(listed.sessions[0].id).session_meta, c.want);
  }
  // Translations are never listed by a pane, but load like any session.
  const auto id = history::list({"translation"}, 1).sessions[0].id;
  EXPECT_TRUE(history::load(id).has_value());
}

TEST(HistoryAdapter, media_turns_take_the_file_name_as_title) {
  const auto dir = app_test::home() / "media";
  std::filesystem::create_directories(dir);
  const auto good = dir / "scan.png";
  const auto bad = dir / "scan-\xff.png";
  std::ofstream(good) << "png";
  std::ofstream(bad) << "png";
  history::record_media("ocr", "image", "markdown", "m", good, "# text");
  EXPECT_EQ(history::list({"ocr"}, 1).sessions.at(0).title, "scan.png");
  // The store keeps media paths as text and refuses one that is not UTF-8: nothing is written
  // (a "[history]" line says why), and the run it records is not disturbed.
  const auto before = history::list({"ocr"}, 100).total;
  history::record_media("ocr", "image", "markdown", "m", bad, "# text");
  EXPECT_EQ(history::list({"ocr"}, 100).total, before);
  // A blank output writes nothing either.
  history::record_media("ocr", "image", "markdown", "m", good, " \n");
  EXPECT_EQ(history::list({"ocr"}, 100).total, before);
}

TEST(HistoryAdapter, delete_removes_the_session) {
  const auto id =
      history::record_chat_turn(std::nullopt, "chat", "m", "bye", "ok", std::nullopt, false, {});
  ASSERT_TRUE(id);
  history::delete_session(*id);
  EXPECT_FALSE(history::load(*id).has_value());
}

TEST(HistoryRebuild, empty_messages_take_no_index) {
  auto text = [](std::string content, hs::JsonValue meta = nullptr) {
    hs::Artifact a;
    a.kind = "text";
    a.content = std::move(content);
    a.meta = std::move(meta);
    return a;
  };
  auto message = [](hs::Role role, std::vector<hs::Artifact> artifacts) {
    hs::Message m;
    m.role = role;
    m.artifacts = std::move(artifacts);
    return m;
  };
  hs::Artifact media;
  media.kind = "image";
  media.uri = "/tmp/x.png";
  const auto kb_meta = hs::JsonValue::parse(
      R"({"kb": {"hits": [{"n": 1, "file": "f", "snippet": "s"}], "dropped": 0}, "context_compressed": true})");
  hs::SessionDetail detail;
  detail.messages = {
      message(hs::Role::User,
              {text("q1", hs::JsonValue::parse(
                              R"({"images": [{"name": "a.png", "sha256": "x"}, {"name": 3}]})"))}),
      message(hs::Role::Assistant, {text("")}),  // an answer that stored no text
      message(hs::Role::Assistant, {media, text("a1", kb_meta)}),
      message(hs::Role::User,
              {text("q2", hs::JsonValue::parse(
                              R"({"video": {"name": "v.mp4", "sha256": "y", "frames": 9},
                                                  "images": [{"name": "ignored.png"}]})"))}),
      message(hs::Role::System,
              {text("note", hs::JsonValue::parse(R"({"context_compressed": 1})"))}),
      message(hs::Role::User, {media}),  // no text at all
  };

  const auto convo = history::detail_to_convo(detail);
  ASSERT_EQ(convo.messages.size(), 4u);
  EXPECT_EQ(convo.messages[1].text, "a1");
  EXPECT_FALSE(convo.messages[1].is_user);
  EXPECT_FALSE(convo.messages[3].is_user);  // system counts as not the user's
  ASSERT_EQ(convo.cites.size(), 1u);
  EXPECT_EQ(convo.cites.begin()->first, 1u);
  EXPECT_EQ(history::detail_compressed(detail), (std::set<std::size_t>{1}));
  const auto images = history::detail_images(detail);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images.at(0),
            (std::vector<history::MediaPlaceholder>{{"a.png", "x", false}, {"", "", false}}));
  EXPECT_EQ(images.at(2), (std::vector<history::MediaPlaceholder>{{"v.mp4", "y", true}}));
}
