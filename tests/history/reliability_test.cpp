// Nothing recorded is lost or half-written: failed turns leave no rows, a writer killed mid-loop
// leaves a sound database of whole turns, and concurrent writers keep sequence numbers unique.
#include <blake3.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>

#include "history/store.h"
#include "test_paths.h"
#include "test_support.h"

namespace kelvarn_history {
namespace {

using namespace history_test;

std::string dump(const fs::path& db) {
  return capture({"sqlite3", db.string(), ".dump"}).value_or("<dump failed>");
}

std::string fmt_hex(std::uint8_t b) {
  static constexpr char HEX[] = "0123456789abcdef";
  return {HEX[b >> 4], HEX[b & 0x0F]};
}

std::string blake3_hex(const std::string& bytes) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, bytes.data(), bytes.size());
  std::uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&h, out, sizeof out);
  std::string hex;
  for (const std::uint8_t b : out) hex += fmt_hex(b);
  return hex;
}

TEST(HistoryReliability, media_file_vanishing_before_the_write_leaves_no_rows) {
  TempDir profile, src;
  const fs::path db = profile / "orvalis.sqlite";
  const fs::path kept = src / "kept.png";
  const fs::path gone = src / "gone.png";
  write_file(kept, "KEPT");
  write_file(gone, "GONE");
  auto store = Store::open(db, true);
  ASSERT_TRUE(store);
  RecordTurn first{.session = NewSession{.kind = "ocr"}};
  first.inputs.push_back(NewArtifact::text("prompt", "earlier"));
  const auto id = store->record_turn(std::move(first));
  ASSERT_TRUE(id);
  const std::string before = dump(db);

  for (const SessionRef& target :
       {SessionRef(NewSession{.kind = "ocr"}), SessionRef(ExistingSession{*id})}) {
    RecordTurn turn{.session = target};
    turn.inputs = {NewArtifact::text("prompt", "read this"), NewArtifact::media("image", kept),
                   NewArtifact::media("image", gone)};
    turn.outputs = {NewArtifact::text("answer", "text")};
    fs::remove(gone);  // the file disappears after the turn was put together
    auto result = store->record_turn(std::move(turn));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "IO 错误 " + gone.string() + ": No such file or directory");
    EXPECT_EQ(dump(db), before);
    write_file(gone, "GONE");
  }
  // The copy made for the earlier artifact stays, as the next record of it reuses it.
  EXPECT_TRUE(fs::exists(profile / "artifacts"));
}

// A failure in the middle of the transaction (here a trigger refusing the answer's artifact,
// after the session, the question and its artifacts were inserted) takes everything back.
TEST(HistoryReliability, failure_inside_the_transaction_rolls_back_the_whole_turn) {
  TempDir profile;
  const fs::path db = profile / "orvalis.sqlite";
  auto store = Store::open(db, false);
  ASSERT_TRUE(store);
  {
    RawDb raw(db);
    ASSERT_EQ(raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON history_artifact "
                       "WHEN NEW.kind = 'boom' BEGIN SELECT RAISE(ABORT, 'refused'); END"),
              SQLITE_OK);
  }
  const std::string before = dump(db);
  RecordTurn turn{.session = NewSession{.kind = "chat"}};
  turn.inputs = {NewArtifact::text("prompt", "q")};
  turn.outputs = {NewArtifact::text("answer", "a"), NewArtifact::text("boom", "x")};
  auto result = store->record_turn(std::move(turn));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "数据库错误: refused");
  EXPECT_EQ(dump(db), before);

  // The connection is out of its transaction: the next turn goes through on its own.
  RecordTurn next{.session = NewSession{.kind = "chat"}};
  next.inputs = {NewArtifact::text("prompt", "q2")};
  auto ok = store->record_turn(std::move(next));
  ASSERT_TRUE(ok) << ok.error().text();
  RawDb raw(db);
  EXPECT_EQ(raw.one("SELECT COUNT(*) FROM history_session"), "1");
}

TEST(HistoryReliability, writer_killed_mid_loop_leaves_sound_database_of_whole_turns) {
  TempDir profile, src;
  const fs::path db = profile / "orvalis.sqlite";
  Child writer({test_paths::HISTORY_WRITER, "loop", db.string(), src.path().string()});
  ASSERT_TRUE(writer.started());
  long reported = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (reported < 40 && std::chrono::steady_clock::now() < deadline) {
    auto line = writer.line();
    ASSERT_TRUE(line) << "writer stopped early";
    reported = std::stol(*line);
  }
  ::kill(writer.pid(), SIGKILL);
  const int status = writer.wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  while (auto line = writer.line()) reported = std::stol(*line);
  const long committed = reported + 1;

  EXPECT_EQ(capture({"sqlite3", db.string(), "PRAGMA quick_check"}), "ok\n");
  auto store = Store::open(db, true);
  ASSERT_TRUE(store) << store.error().text();
  auto sessions = store->list_sessions_in(std::nullopt, 1000000, 0);
  ASSERT_TRUE(sessions);

  long turns = 0;
  for (const SessionSummary& summary : *sessions) {
    auto s = store->load_session(summary.id);
    ASSERT_TRUE(s) << s.error().text();
    ASSERT_EQ(s->messages.size() % 2, 0u) << "session " << s->id;
    for (std::size_t k = 0; k < s->messages.size(); k += 2) {
      const Message& q = s->messages[k];
      const Message& a = s->messages[k + 1];
      EXPECT_EQ(q.seq, static_cast<std::int64_t>(k));
      EXPECT_EQ(a.seq, static_cast<std::int64_t>(k + 1));
      ASSERT_EQ(q.role, Role::User);
      ASSERT_EQ(a.role, Role::Assistant);
      ASSERT_EQ(q.artifacts.size(), 2u);
      ASSERT_EQ(a.artifacts.size(), 2u);
      const std::string n = q.artifacts[0].content.value_or("?").substr(1);
      EXPECT_EQ(a.artifacts[0].content, "a" + n);
      EXPECT_EQ(a.artifacts[1].content, "b" + n);
      // A published copy is whole: its bytes hash to the digest in its name.
      const std::string uri = q.artifacts[1].uri.value_or("");
      ASSERT_TRUE(uri.starts_with("artifacts/")) << uri;
      const std::string bytes = read_file(profile / uri);
      EXPECT_EQ(bytes.size(), static_cast<std::size_t>(q.artifacts[1].bytes.value_or(-1)));
      EXPECT_EQ(blake3_hex(bytes), uri.substr(10, 64));
      ++turns;
    }
    EXPECT_EQ(s->updated_at, s->messages.back().created_at);
  }
  // Every turn the writer saw committed is there; at most the one it was about to report more.
  EXPECT_GE(turns, committed);
  EXPECT_LE(turns, committed + 1);
}

TEST(HistoryReliability, two_processes_appending_to_one_session_keep_sequence_unique) {
  TempDir profile;
  const fs::path db = profile / "orvalis.sqlite";
  std::int64_t id = 0;
  {
    auto store = Store::open(db, false);
    ASSERT_TRUE(store);
    auto created = store->record_turn(RecordTurn{.session = NewSession{.kind = "chat"}});
    ASSERT_TRUE(created);
    id = *created;
  }
  constexpr int TURNS = 40;
  Child one({test_paths::HISTORY_WRITER, "append", db.string(), std::to_string(id), "one",
             std::to_string(TURNS)});
  Child two({test_paths::HISTORY_WRITER, "append", db.string(), std::to_string(id), "two",
             std::to_string(TURNS)});
  ASSERT_TRUE(one.started() && two.started());
  one.send("g");
  two.send("g");
  const int status_one = one.wait();
  const int status_two = two.wait();
  ASSERT_TRUE(WIFEXITED(status_one) && WEXITSTATUS(status_one) == 0);
  ASSERT_TRUE(WIFEXITED(status_two) && WEXITSTATUS(status_two) == 0);

  auto store = Store::open(db, false);
  ASSERT_TRUE(store);
  auto s = store->load_session(id);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->messages.size(), 1u + 4u * TURNS);
  std::map<std::string, int> next_of{{"one", 0}, {"two", 0}};
  int switches = 0;
  std::string last_tag;
  for (std::size_t i = 0; i < s->messages.size(); ++i) {
    EXPECT_EQ(s->messages[i].seq, static_cast<std::int64_t>(i));
  }
  // Each turn's question is directly followed by its own answer, and each writer's turns keep
  // their order.
  for (std::size_t k = 1; k < s->messages.size(); k += 2) {
    const std::string q = s->messages[k].artifacts.at(0).content.value_or("");
    const std::string a = s->messages[k + 1].artifacts.at(0).content.value_or("");
    const std::string tag = q.substr(0, 3);
    ASSERT_TRUE(next_of.contains(tag)) << q;
    if (!last_tag.empty() && tag != last_tag) ++switches;
    last_tag = tag;
    const std::string expected = tag + "-" + std::to_string(next_of[tag]++);
    EXPECT_EQ(q, expected + "-q");
    EXPECT_EQ(a, expected + "-a");
  }
  EXPECT_EQ(next_of["one"], TURNS);
  EXPECT_EQ(next_of["two"], TURNS);
  // The writers really overlapped, or this test would prove nothing about the race.
  EXPECT_GE(switches, 2);
}

}  // namespace
}  // namespace kelvarn_history
