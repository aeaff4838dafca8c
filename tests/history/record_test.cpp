// Writing turns and reading sessions back: sequence numbers, titles, the stored columns, listing,
// counting and deleting.
#include <gtest/gtest.h>

#include "history/store.h"
#include "history/store_rows.h"
#include "test_support.h"

namespace kelvarn_history {
namespace {

using namespace history_test;

// Checks that turns written through a store come back unchanged from the same SQLite file. The
// fixture gives each test its own directory and one open store. Tests write with record_turn and
// read with load_session, and many open a second raw connection on the same path to inspect or
// alter rows behind the store's back. Later tests cover listing, counting and deleting, then call
// the metadata text helpers directly without the fixture. The last test opens its own store to
// show that a rejected turn stores no rows.
class HistoryStore : public testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so tests can use store() without
  // checking that the open succeeded.
  void SetUp() override {
    auto opened = Store::open(db_path(), false);
    ASSERT_TRUE(opened) << opened.error().text();
    store_.emplace(std::move(*opened));
  }
  fs::path db_path() const { return dir_ / "orvalis.sqlite"; }
  // Dereferences the optional unchecked, so it is valid only after SetUp has filled store_.
  Store& store() { return *store_; }

  // Returns the session id, or -1 after a non-fatal failure. EXPECT is needed because ASSERT can't
  // be used in a function that returns a value. With outputs left empty, the turn still writes an
  // assistant message, just one without artifacts.
  std::int64_t record(SessionRef session, std::vector<NewArtifact> inputs,
                      std::vector<NewArtifact> outputs = {}) {
    RecordTurn turn{.session = std::move(session)};
    turn.inputs = std::move(inputs);
    turn.outputs = std::move(outputs);
    auto id = store().record_turn(std::move(turn));
    EXPECT_TRUE(id) << id.error().text();
    return id.value_or(-1);
  }
  // Gives a session of exactly two messages with one text artifact each, which is what tests that
  // count rows afterwards rely on.
  std::int64_t new_text_session(const std::string& kind, const std::string& text) {
    return record(NewSession{.kind = kind}, {NewArtifact::text("prompt", text)},
                  {NewArtifact::text("answer", "ok")});
  }

  // Declared before store_ because members are destroyed in reverse order: the store goes first,
  // while the directory object still exists.
  TempDir dir_;
  std::optional<Store> store_;
};

TEST_F(HistoryStore, turn_round_trips_every_column) {
  // The keys are deliberately out of alphabetical order, so a JSON type that sorted them would
  // fail the text comparisons below. The title is left absent so that it has to be derived from
  // the prompt.
  RecordTurn turn{.session = NewSession{.kind = "chat",
                                        .title = std::nullopt,
                                        .meta = JsonValue::parse(R"({"z":1,"a":[true,null]})")}};
  turn.inputs.push_back(NewArtifact::text("prompt", "What is 2+2?"));
  auto answer = NewArtifact::text("answer", "4");
  answer.meta = JsonValue::parse(R"({"kb":{"b":2,"a":1}})");
  turn.outputs.push_back(answer);
  turn.model_id = "qwen-7b";
  turn.status = Status::Error;
  turn.error = "stream cut";
  turn.latency_ms = 1234;
  turn.prompt_tokens = 10;
  // Zero must come back as 0 and not as an absent value, which a truthiness check on the way in or
  // out would produce.
  turn.completion_tokens = 0;
  auto id = store().record_turn(std::move(turn));
  ASSERT_TRUE(id) << id.error().text();

  auto s = store().load_session(*id);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->id, *id);
  EXPECT_EQ(s->kind, "chat");
  EXPECT_EQ(s->title, "What is 2+2?");
  EXPECT_EQ(s->meta.dump(), R"({"z":1,"a":[true,null]})");
  // A new session and its first turn share one timestamp, so the two fields are equal until
  // another turn is recorded.
  EXPECT_EQ(s->created_at, s->updated_at);
  EXPECT_GT(s->created_at, 1700000000000);
  ASSERT_EQ(s->messages.size(), 2u);

  // Status, model and latency describe the answer. The question stays Ok with those fields absent,
  // even though the turn as a whole was recorded as an error.
  const Message& q = s->messages[0];
  EXPECT_EQ(q.seq, 0);
  EXPECT_EQ(q.role, Role::User);
  EXPECT_EQ(q.status, Status::Ok);
  EXPECT_EQ(q.model_id, std::nullopt);
  EXPECT_EQ(q.latency_ms, std::nullopt);
  EXPECT_EQ(q.created_at, s->created_at);
  ASSERT_EQ(q.artifacts.size(), 1u);
  EXPECT_EQ(q.artifacts[0].direction, Direction::Input);
  EXPECT_EQ(q.artifacts[0].content, "What is 2+2?");
  EXPECT_EQ(q.artifacts[0].uri, std::nullopt);
  EXPECT_TRUE(q.artifacts[0].meta.is_null());

  const Message& a = s->messages[1];
  EXPECT_EQ(a.seq, 1);
  EXPECT_EQ(a.role, Role::Assistant);
  EXPECT_EQ(a.status, Status::Error);
  EXPECT_EQ(a.model_id, "qwen-7b");
  EXPECT_EQ(a.error, "stream cut");
  EXPECT_EQ(a.latency_ms, 1234);
  EXPECT_EQ(a.prompt_tokens, 10);
  EXPECT_EQ(a.completion_tokens, 0);
  ASSERT_EQ(a.artifacts.size(), 1u);
  EXPECT_EQ(a.artifacts[0].direction, Direction::Output);
  EXPECT_EQ(a.artifacts[0].kind, "answer");

  // The stored words and the compact, order-keeping JSON text are what the engine tool reads.
  RawDb raw(db_path());
  EXPECT_EQ(raw.rows("SELECT role, status FROM history_message ORDER BY seq"),
            (std::vector<std::string>{"user|ok", "assistant|error"}));
  EXPECT_EQ(raw.rows("SELECT direction, meta FROM history_artifact ORDER BY id"),
            (std::vector<std::string>{"input|null", R"(output|{"kb":{"b":2,"a":1}})"}));
  EXPECT_EQ(raw.one("SELECT meta FROM history_session"), R"({"z":1,"a":[true,null]})");
}

TEST_F(HistoryStore, sequence_numbers_follow_turns_and_updated_at_moves) {
  const auto id = record(NewSession{.kind = "chat"}, {NewArtifact::text("p", "one")},
                         {NewArtifact::text("a", "1")});
  RawDb raw(db_path());
  // Both times are forced to 5 so that the next turn's clock value must differ. Without this,
  // turns recorded in quick succession could carry equal times and hide an updated_at that never
  // moved.
  raw.exec("UPDATE history_session SET created_at=5, updated_at=5");
  // This turn has a question but no outputs. It still takes two numbers, 2 for the question and 3
  // for an assistant message with no artifacts.
  EXPECT_EQ(record(ExistingSession{id}, {NewArtifact::text("p", "two")}), id);
  // No inputs: only the answer is written, at the next number.
  EXPECT_EQ(record(ExistingSession{id}, {}, {NewArtifact::text("a", "3")}), id);

  auto s = store().load_session(id);
  ASSERT_TRUE(s);
  std::vector<std::pair<std::int64_t, Role>> seqs;
  for (const Message& m : s->messages) seqs.emplace_back(m.seq, m.role);
  // The first turn takes 0 and 1, the second 2 and 3, and the third has no inputs and so takes
  // only 4. Two assistant messages in a row are therefore valid, and roles can't be worked out
  // from odd or even numbers.
  EXPECT_EQ(seqs, (std::vector<std::pair<std::int64_t, Role>>{{0, Role::User},
                                                              {1, Role::Assistant},
                                                              {2, Role::User},
                                                              {3, Role::Assistant},
                                                              {4, Role::Assistant}}));
  // created_at keeps the forced 5, while updated_at takes the time of the last message written.
  EXPECT_EQ(s->created_at, 5);
  EXPECT_EQ(s->updated_at, s->messages.back().created_at);
  EXPECT_TRUE(s->messages[3].artifacts.empty());
}

// With no inputs there is no user message, so the assistant message takes number 0 and there is no
// text to derive a title from.
TEST_F(HistoryStore, turn_without_inputs_starts_new_session_at_zero) {
  const auto id = record(NewSession{.kind = "tts"}, {}, {});
  auto s = store().load_session(id);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->messages.size(), 1u);
  EXPECT_EQ(s->messages[0].seq, 0);
  EXPECT_EQ(s->messages[0].role, Role::Assistant);
  EXPECT_EQ(s->title, std::nullopt);
}

TEST_F(HistoryStore, missing_existing_session_writes_nothing) {
  const auto id = new_text_session("chat", "keep me");
  // Only one session exists, so its id plus 100 can't name a stored row.
  RecordTurn turn{.session = ExistingSession{id + 100}};
  turn.inputs.push_back(NewArtifact::text("p", "lost"));
  auto result = store().record_turn(std::move(turn));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "会话不存在: id=" + std::to_string(id + 100));
  RawDb raw(db_path());
  // Both counts are those of the "keep me" turn alone; the refused turn would have added to each.
  EXPECT_EQ(raw.one("SELECT COUNT(*) FROM history_message"), "2");
  EXPECT_EQ(raw.one("SELECT COUNT(*) FROM history_artifact"), "2");
  auto missing = store().load_session(id + 100);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<HistoryError::SessionNotFound>());
}

// An existing session is addressed by its id, and appending leaves its stored kind as it was. Two
// turns of two messages each give the four expected here.
TEST_F(HistoryStore, existing_session_of_another_kind_is_appended_to) {
  const auto id = new_text_session("chat", "hello");
  EXPECT_EQ(record(ExistingSession{id}, {NewArtifact::text("p", "x")}), id);
  auto s = store().load_session(id);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->kind, "chat");
  EXPECT_EQ(s->messages.size(), 4u);
}

TEST_F(HistoryStore, titles_given_or_derived_from_first_text_input) {
  TempDir media_dir;
  const fs::path image = media_dir / "pic.png";
  write_file(image, "PNGDATA");
  // The change from x to y falls exactly at the 60-character limit, so a cut one place too late
  // would let a y through.
  const std::string hundred_ascii = std::string(60, 'x') + std::string(40, 'y');
  std::string sixty_cjk, seventy_cjk;
  // This character takes three bytes in UTF-8, so 60 of them are 180 bytes. A limit counted in
  // bytes would keep only 20 characters and fail the case.
  for (int i = 0; i < 60; ++i) sixty_cjk += "汉";
  seventy_cjk = sixty_cjk + "字字字字字字字字字字";
  // An absent given title asks for one derived from the inputs: the first text artifact's first
  // non-blank line, trimmed and cut to 60 characters. The search ends at the first text artifact
  // even when that is all blank. A given title is stored as it is, whether empty or over 60
  // characters.
  const struct {
    const char* name;
    std::optional<std::string> given;
    std::vector<NewArtifact> inputs;
    std::optional<std::string> title;
  } cases[] = {
      {"blank lines then padded words",
       std::nullopt,
       {NewArtifact::text("p", "\n  \n   Hello world  \nmore")},
       "Hello world"},
      {"carriage returns belong to the line break",
       std::nullopt,
       {NewArtifact::text("p", "\r\n\t\r\nfirst line\r\nsecond")},
       "first line"},
      {"unicode white space is trimmed",
       std::nullopt,
       {NewArtifact::text("p", "\u3000\u00a0标题\u2003")},
       "标题"},
      {"cut to 60 characters",
       std::nullopt,
       {NewArtifact::text("p", hundred_ascii)},
       std::string(60, 'x')},
      {"60 CJK characters count as 60",
       std::nullopt,
       {NewArtifact::text("p", seventy_cjk)},
       sixty_cjk},
      {"media skipped for the first text",
       std::nullopt,
       {NewArtifact::media("image", image), NewArtifact::text("p", "after image")},
       "after image"},
      {"media only", std::nullopt, {NewArtifact::media("image", image)}, std::nullopt},
      {"blank first text hides later text",
       std::nullopt,
       {NewArtifact::text("p", " \n\t\n"), NewArtifact::text("p", "later")},
       std::nullopt},
      {"given empty title kept",
       std::string(""),
       {NewArtifact::text("p", "derived")},
       std::string("")},
      {"given long title kept whole",
       hundred_ascii,
       {NewArtifact::text("p", "derived")},
       hundred_ascii},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = record(NewSession{.kind = "chat", .title = c.given}, c.inputs);
    auto s = store().load_session(id);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->title, c.title);
  }
}

TEST_F(HistoryStore, unknown_words_fail_the_whole_load_and_bad_meta_reads_as_null) {
  const auto id = new_text_session("chat", "q");
  RawDb raw(db_path());
  // Broken metadata is tolerated: the session still loads and the damaged value reads as null. The
  // role, status and direction words below are treated strictly and fail the whole load.
  raw.exec("UPDATE history_artifact SET meta='{' WHERE direction='output'");
  raw.exec("UPDATE history_session SET meta='not json'");
  auto fine = store().load_session(id);
  ASSERT_TRUE(fine) << fine.error().text();
  EXPECT_TRUE(fine->meta.is_null());
  EXPECT_TRUE(fine->messages[1].artifacts[0].meta.is_null());

  // Each case damages a row and then restores it, so the next starts from good data. The row with
  // both a bad role and a bad status expects the role error, which fixes the order of the checks.
  // The second case shows that quotes, backslashes and newlines in the stored word are escaped in
  // the message.
  const struct {
    const char* sql;
    const char* restore;
    const char* text;
  } cases[] = {
      {"UPDATE history_message SET role='tool' WHERE seq=0",
       "UPDATE history_message SET role='user' WHERE seq=0",
       "数据损坏: message.role 非法: \"tool\""},
      {"UPDATE history_message SET role='Us\"er\\\n' WHERE seq=0",
       "UPDATE history_message SET role='user' WHERE seq=0",
       "数据损坏: message.role 非法: \"Us\\\"er\\\\\\n\""},
      {"UPDATE history_message SET role='bad', status='OK' WHERE seq=1",
       "UPDATE history_message SET role='assistant', status='ok' WHERE seq=1",
       "数据损坏: message.role 非法: \"bad\""},
      {"UPDATE history_message SET status='OK' WHERE seq=1",
       "UPDATE history_message SET status='ok' WHERE seq=1",
       "数据损坏: message.status 非法: \"OK\""},
      {"UPDATE history_artifact SET direction='in' WHERE direction='input'",
       "UPDATE history_artifact SET direction='input' WHERE direction='in'",
       "数据损坏: artifact.direction 非法: \"in\""},
      {"UPDATE history_message SET latency_ms='slow' WHERE seq=1",
       "UPDATE history_message SET latency_ms=NULL WHERE seq=1", "数据损坏: 列 6 读取失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    ASSERT_EQ(raw.exec(c.sql), SQLITE_OK);
    auto bad = store().load_session(id);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().is<HistoryError::BadData>());
    // Only the start is compared, because the column-read case expects a prefix that ends where
    // the detail of the failure begins.
    EXPECT_TRUE(bad.error().text().starts_with(c.text)) << bad.error().text();
    ASSERT_EQ(raw.exec(c.restore), SQLITE_OK);
  }
  // An unreadable artifact column is a database error, not bad data.
  raw.exec("UPDATE history_artifact SET bytes='many'");
  // This damage is never restored, so it has to stay the last check in the test.
  auto bad = store().load_session(id);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<HistoryError::Sqlite>()) << bad.error().text();
}

TEST_F(HistoryStore, list_orders_newest_first_and_filters_by_kind) {
  // Rows are inserted directly because record_turn sets the times itself, and this test needs
  // chosen values, including a tie. In the new table the ids run from 1 to 5 in insertion order.
  RawDb raw(db_path());
  // id: kind, updated_at
  const struct {
    const char* kind;
    int updated_at;
  } rows[] = {{"chat", 100}, {"ocr", 300}, {"chat", 300}, {"asr", 200}, {"chat", 50}};
  for (const auto& r : rows) {
    raw.exec(
        std::string("INSERT INTO history_session(kind, title, created_at, updated_at) VALUES('") +
        r.kind + "', NULL, 1, " + std::to_string(r.updated_at) + ")");
  }
  // Session 1 gets two messages, session 3 gets one and the others none, which the message_count
  // checks at the end depend on.
  raw.exec(
      "INSERT INTO history_message(session_id, seq, role, status, created_at) VALUES "
      "(1,0,'user','ok',1),(1,1,'assistant','ok',1),(3,0,'assistant','ok',1)");
  // An empty list, which as a filter matches no session. Leaving the filter out is done with
  // nullopt instead.
  const std::vector<std::string> all_kinds;
  // Sessions 2 and 3 tie at 300 and the higher id comes first, then 4 at 200, 1 at 100 and 5 at
  // 50, giving 3, 2, 4, 1, 5. Limit 2 with offset 1 skips session 3 and yields 2 and 4. A negative
  // limit must list nothing, although a bare SQLite LIMIT -1 would mean no limit.
  const struct {
    const char* name;
    Kinds kinds;
    std::int64_t limit, offset;
    std::vector<std::int64_t> ids;
    std::int64_t count;
  } cases[] = {
      {"all kinds, ties by higher id", std::nullopt, 50, 0, {3, 2, 4, 1, 5}, 5},
      {"one kind", std::vector<std::string>{"chat"}, 50, 0, {3, 1, 5}, 3},
      {"two kinds", std::vector<std::string>{"asr", "ocr"}, 50, 0, {2, 4}, 2},
      {"empty kinds list lists none", all_kinds, 50, 0, {}, 0},
      {"unknown kind", std::vector<std::string>{"tts"}, 50, 0, {}, 0},
      {"limit and offset", std::nullopt, 2, 1, {2, 4}, 5},
      {"limit zero", std::nullopt, 0, 0, {}, 5},
      {"negative limit", std::nullopt, -1, 0, {}, 5},
      {"negative offset acts as zero", std::nullopt, 2, -5, {3, 2}, 5},
      {"offset past the end", std::nullopt, 10, 9, {}, 5},
      {"kind text is bound, not spliced",
       std::vector<std::string>{"chat') OR 1=1 --"},
       50,
       0,
       {},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = store().list_sessions_in(c.kinds, c.limit, c.offset);
    ASSERT_TRUE(list) << list.error().text();
    std::vector<std::int64_t> ids;
    for (const auto& s : *list) ids.push_back(s.id);
    EXPECT_EQ(ids, c.ids);
    // The count takes the kinds filter but no limit or offset, so it stays 5 even where the page
    // is empty.
    auto count = store().count_sessions(c.kinds);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, c.count);
  }
  auto first = store().list_sessions_in(std::nullopt, 5, 0);
  ASSERT_TRUE(first);
  // Indexes follow the sorted order 3, 2, 4, 1, 5, so position 0 is session 3 and position 3 is
  // session 1.
  EXPECT_EQ((*first)[0].message_count, 1);  // session 3
  EXPECT_EQ((*first)[3].message_count, 2);  // session 1
  EXPECT_EQ((*first)[3].updated_at, 100);
  EXPECT_EQ((*first)[3].kind, "chat");
}

// An absent filter stays absent while an empty one becomes "[]". Merging the two would turn "match
// nothing" into "match everything".
TEST_F(HistoryStore, kinds_json_is_compact_array_or_absent) {
  EXPECT_EQ(kinds_json(std::nullopt), std::nullopt);
  EXPECT_EQ(kinds_json(std::vector<std::string>{}), "[]");
  EXPECT_EQ(kinds_json(std::vector<std::string>{"chat", "a\"b"}), R"(["chat","a\"b"])");
}

TEST_F(HistoryStore, delete_cascades_for_every_connection_and_keeps_media_files) {
  TempDir media_dir;
  const fs::path image = media_dir / "pic.png";
  write_file(image, "PNGDATA");
  const auto keep = new_text_session("chat", "keep");
  const auto gone = record(NewSession{.kind = "ocr"},
                           {NewArtifact::text("p", "q"), NewArtifact::media("image", image)},
                           {NewArtifact::text("a", "r")});
  // Opened before the delete, so the check below shows that a connection already in use sees the
  // session gone.
  auto other = Store::open(db_path(), false);
  ASSERT_TRUE(other);
  auto deleted = store().delete_session(gone);
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(*deleted);
  // Deleting an id that no longer exists is a success with the value false, not an error.
  auto again = store().delete_session(gone);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);

  auto seen = other->load_session(gone);
  ASSERT_FALSE(seen);
  EXPECT_TRUE(seen.error().is<HistoryError::SessionNotFound>());
  RawDb raw(db_path());
  // What remains is the kept session's two messages and two artifacts. The deleted one had two
  // messages and three artifacts, which had to go along with its session row.
  EXPECT_EQ(raw.one("SELECT COUNT(*) FROM history_message"), "2");
  EXPECT_EQ(raw.one("SELECT COUNT(*) FROM history_artifact"), "2");
  EXPECT_TRUE(other->load_session(keep));
  EXPECT_EQ(read_file(image), "PNGDATA");
}

TEST(HistoryRows, meta_text_in_and_out) {
  // parse_meta has no error result: text that isn't valid JSON becomes null.
  EXPECT_TRUE(store::rows::parse_meta("{").is_null());
  EXPECT_TRUE(store::rows::parse_meta("").is_null());
  EXPECT_EQ(store::rows::parse_meta(R"({"b":1,"a":2})").dump(), R"({"b":1,"a":2})");
  EXPECT_EQ(store::rows::json_str(JsonValue::parse(R"({ "b" : [1, 2.5, "x"], "a": {} })")),
            R"({"b":[1,2.5,"x"],"a":{}})");
  // The byte 0xff never occurs in valid UTF-8, so this string can't be written as JSON and
  // json_str returns an error.
  auto bad = store::rows::json_str(JsonValue(std::string("\xff")));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("JSON 编解码错误: "));
}

// A meta text of the engine's (or a damaged file's) nested past the bound reads as null, so
// rebuilding a session never copies or writes it recursively; up to the bound it is kept.
TEST(HistoryRows, meta_nested_past_the_bound_reads_as_null) {
  // Builds depth openers, a 1, then depth closers: depth 2 with brackets gives [[1]].
  const auto nested = [](std::size_t depth, std::string_view open, std::string_view close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  // Exactly at the bound the value must survive and still be writable; one level more, tested
  // below, must read as null.
  const auto at_bound = store::rows::parse_meta(nested(store::rows::MAX_META_DEPTH, "[", "]"));
  ASSERT_TRUE(at_bound.is_array());
  EXPECT_TRUE(store::rows::json_str(at_bound));
  for (const std::size_t depth :
       {std::size_t(store::rows::MAX_META_DEPTH) + 1, std::size_t(300000)}) {
    EXPECT_TRUE(store::rows::parse_meta(nested(depth, "[", "]")).is_null()) << depth;
    // Nested objects count towards the bound just as arrays do, so both shapes are tried at each
    // depth.
    EXPECT_TRUE(store::rows::parse_meta(nested(depth, R"({"kb":)", "}")).is_null()) << depth;
  }
  // Deep inside a string it is only text.
  EXPECT_TRUE(store::rows::parse_meta('"' + nested(300000, "[", "]") + '"').is_string());
}

}  // namespace
}  // namespace kelvarn_history

namespace kelvarn_history {
namespace {

// Metadata that can't be written as JSON text fails the turn as a JSON error, before or inside
// the transaction, and leaves nothing behind.
TEST(HistoryStoreJson, unwritable_meta_fails_the_turn_without_rows) {
  history_test::TempDir dir;
  auto store = Store::open(dir / "orvalis.sqlite", false);
  ASSERT_TRUE(store);
  // The 0xff byte makes the value impossible to write as JSON text, though it can be held in
  // memory.
  const JsonValue bad = JsonValue::object({{"name", std::string("bad\xff")}});
  // One turn carries the bad value in the session's metadata and the other in the answer
  // artifact's, so the failure is met at two different points of the write.
  RecordTurn session_meta{.session = NewSession{.kind = "chat", .meta = bad}};
  session_meta.inputs.push_back(NewArtifact::text("p", "q"));
  RecordTurn artifact_meta{.session = NewSession{.kind = "chat"}};
  artifact_meta.inputs.push_back(NewArtifact::text("p", "q"));
  auto answer = NewArtifact::text("a", "r");
  answer.meta = bad;
  artifact_meta.outputs.push_back(answer);
  for (RecordTurn* turn : {&session_meta, &artifact_meta}) {
    auto result = store->record_turn(std::move(*turn));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is<HistoryError::Json>()) << result.error().text();
  }
  history_test::RawDb raw(dir / "orvalis.sqlite");
  // Counts can't be negative, so a sum of 0 proves that all three tables are empty.
  EXPECT_EQ(raw.one("SELECT (SELECT COUNT(*) FROM history_session) + "
                    "(SELECT COUNT(*) FROM history_message) + "
                    "(SELECT COUNT(*) FROM history_artifact)"),
            "0");
}

}  // namespace
}  // namespace kelvarn_history
