// The batch job log reader: whole lines across reads, CRLF, the event table (rows, chunk counts,
// results over any state, warnings, progress, summary, stopped, error envelopes), the non-JSON
// text and its cap, and reading a real file from its offset.
#include "serve/batch_events.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace serve::batch_events;

namespace {

// Folds a complete log in one call. Passing true marks the job as finished, so the last line
// counts even without a line feed, and the tables below can leave it out.
BatchView fold(const std::string& log) {
  LogTail t;
  t.consume(log, true);
  return t.view;
}

// Returns the first row with this input, as a reference into v. A temporary view therefore has to
// be used within the same expression, as the event table does. A missing row throws, which fails
// the test instead of comparing a made-up state.
const RowState& state_of(const BatchView& v, const std::string& input) {
  for (const auto& r : v.rows)
    if (r.input == input) return r.state;
  throw std::runtime_error("no row " + input);
}

}  // namespace

TEST(BatchLog, partial_lines_wait_for_their_line_feed) {
  LogTail t;
  EXPECT_FALSE(t.consume(R"({"type":"started","inp)", false)) << "no line feed yet";
  // The offset stays at the start of the unfinished line, so the next call must bring those bytes
  // again together with what followed.
  EXPECT_EQ(t.offset, 0u);
  const std::string whole = R"({"type":"started","input":"a.wav"})"
                            "\r\n"
                            R"({"type":"started","input":"b.wav"})";
  EXPECT_TRUE(t.consume(whole, false));
  EXPECT_EQ(t.view.rows.size(), 1u) << "CRLF line parsed, the tail waits";
  // Only the first line is used up, its carriage return and line feed included; the offset now
  // points at the start of the b.wav line.
  EXPECT_EQ(t.offset, whole.find('\n') + 1);
  // The caller hands over the bytes from the offset onward, not the whole log, or the first line
  // would be consumed twice.
  EXPECT_TRUE(t.consume(std::string_view(whole).substr(t.offset), true));
  EXPECT_EQ(t.view.rows.size(), 2u) << "a finished job's last line counts without a line feed";
  EXPECT_EQ(t.offset, whole.size());
  EXPECT_TRUE(t.text.empty());
}

TEST(BatchLog, event_table) {
  struct Case {
    const char* name;
    std::string log;
    std::string input;
    RowState want;
  };
  // Running holds the total first and the finished count second. Without an index each chunk event
  // adds one, failed chunks included; with an index the count becomes the larger of the two, so
  // index 2 after three events stays 3. The index 4294967296 is 2 to the power 32, one more than
  // 32 bits can hold, so it is treated as missing and the count goes from 0 to 1.
  const std::vector<Case> cases = {
      {"started then chunk totals", R"({"type":"started","input":"a"}
{"type":"chunk_started","input":"a","total":4})",
       "a", Running{4, 0}},
      {"chunk_done without index counts up",
       R"({"type":"chunk_done","input":"a"}
{"type":"chunk_done","input":"a"}
{"type":"chunk_failed","input":"a"})",
       "a", Running{std::nullopt, 3}},
      {"a smaller index keeps the larger count", R"({"type":"chunk_done","input":"a"}
{"type":"chunk_done","input":"a"}
{"type":"chunk_done","input":"a"}
{"type":"chunk_done","input":"a","index":2,"total":9})",
       "a", Running{9, 3}},
      {"a larger index sets it", R"({"type":"chunk_done","input":"a","index":5})", "a",
       Running{std::nullopt, 5}},
      {"index too large counts as missing",
       R"({"type":"chunk_done","input":"a","index":4294967296})", "a", Running{std::nullopt, 1}},
      {"result without started", R"({"type":"result","input":"a","status":"partial","output":"o"})",
       "a", Done{"o", true}},
      {"chunk after result changes nothing", R"({"type":"result","input":"a","status":"ok"}
{"type":"chunk_done","input":"a","index":3})",
       "a", Done{std::nullopt, false}},
      {"started keeps an existing row", R"({"type":"result","input":"a","status":"no_output"}
{"type":"started","input":"a"})",
       "a", NoOutput{}},
      {"resumed with output", R"({"type":"result","input":"a","status":"resumed","output":"x"})",
       "a", Resumed{"x"}},
      {"unknown result status leaves the state", R"({"type":"started","input":"a"}
{"type":"result","input":"a","status":"weird"})",
       "a", Running{}},
      {"warning stopped", R"({"type":"result","input":"a","status":"ok"}
{"type":"warning","input":"a","reason":"stopped"})",
       "a", NotRun{}},
      {"warning failed",
       R"({"type":"warning","input":"a","status":"failed","reason":"not_found","message":"m"})",
       "a", Failed{"not_found", "m"}},
      {"warning failed without reason or message",
       R"({"type":"warning","input":"a","status":"failed"})", "a", Failed{"", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(state_of(fold(c.log), c.input), c.want) << c.name;

  // An unknown status must be dropped before a row is made for its input, otherwise z would appear
  // with a state no event gave it.
  const auto ignored = fold(R"({"type":"result","input":"z","status":"weird"}
{"type":"warning","input":"z","status":"info"})");
  EXPECT_TRUE(ignored.rows.empty()) << "no row for an ignored result or warning";

  const auto cased = fold(R"({"type":"started","input":"A.wav"}
{"type":"started","input":"a.wav"})");
  EXPECT_EQ(cased.rows.size(), 2u) << "inputs differing in case are two rows";
}

TEST(BatchLog, progress_summary_stopped_and_errors) {
  // Only the first line counts. The second has an input, a status and no phase, yet its done of -1
  // makes the whole line void, so its total of 9 is not taken either. The others fail by having a
  // phase, no status, no input, or an input that is a number.
  auto v = fold(R"({"type":"progress","input":"a","status":"running","done":2,"total":5}
{"type":"progress","input":"a","status":"x","done":-1,"total":9}
{"type":"progress","input":"a","phase":"load","status":"x","done":4,"total":9}
{"type":"progress","input":"a","done":4,"total":9}
{"type":"progress","status":"running","done":3,"total":9}
{"type":"progress","status":"running","done":3,"total":9,"input":7})");
  EXPECT_EQ(v.done, 2u) << "only a progress with a string input, a status and no phase counts";
  EXPECT_EQ(v.progress_total, 5u);
  EXPECT_TRUE(v.rows.empty()) << "progress makes no row";
  EXPECT_FALSE(v.error);

  // A count that is missing or not a number reads as 0: total is absent and failed is text, while
  // ok and stopped are kept.
  v = fold(R"({"type":"summary","ok":2,"stopped":1,"failed":"x"})");
  ASSERT_TRUE(v.summary);
  EXPECT_EQ(v.summary->total, 0u);
  EXPECT_EQ(v.summary->ok, 2u);
  EXPECT_EQ(v.summary->failed, 0u);
  EXPECT_EQ(v.summary->stopped, 1u);
  EXPECT_EQ(v.progress_total, 0u);

  // The total of 3 from the progress line is already there, so the summary's 8 does not replace
  // it.
  v = fold(R"({"type":"progress","input":"a","status":"r","done":1,"total":3}
{"type":"summary","total":8})");
  EXPECT_EQ(v.progress_total, 3u) << "the summary fills only a missing total";

  v = fold(R"({"type":"stopped"})");
  EXPECT_TRUE(v.stopped);

  // Messages are trimmed before use, so one of spaces only becomes empty and cannot wipe out an
  // earlier reason.
  v = fold(R"({"error":{"code":"x","message":"  first  "}}
{"error":{"code":"x","message":"   "}})");
  EXPECT_EQ(v.error, "first") << "a blank message leaves the earlier one";
  // An error object is read whatever the type beside it says, the later message wins, and the
  // input on that line still makes no row.
  v = fold(R"({"error":{"message":"first"}}
{"type":"weird","input":"a","error":{"message":"second"}})");
  EXPECT_EQ(v.error, "second");
  EXPECT_TRUE(v.rows.empty());
}

TEST(BatchLog, text_keeps_what_is_not_an_object_and_is_capped) {
  LogTail t;
  // The number and the array are valid JSON but not objects, so they are kept as text next to the
  // broken line. Blank lines are dropped, even those made of spaces.
  t.consume("42\nthread 'main' panicked at x\n\n   \n[1,2]\n{broken\n", false);
  EXPECT_EQ(t.text, "42\nthread 'main' panicked at x\n[1,2]\n{broken\n");

  LogTail big;
  std::string line;
  // Each character takes 3 bytes, so the line has 13334 * 3 + 3 = 40005 bytes. Keeping the last
  // 16384 would cut at byte 23621, the third byte of a character; moving on to 23622 leaves 16383.
  for (int i = 0; i < 13334; ++i) line += "错";
  line += "xy\n";  // 40005 bytes: the cut at 40005 - 16384 falls inside a character
  big.consume(line, false);
  EXPECT_EQ(big.text.size(), 16383u) << "moved forward to the next character";
  // UTF-8 continuation bytes have 10 as their top two bits, so any other value there means the
  // text starts with a whole character.
  EXPECT_NE(static_cast<unsigned char>(big.text[0]) & 0xC0, 0x80u) << "starts on a boundary";
  EXPECT_TRUE(big.text.ends_with("xy\n"));

  LogTail many;
  // Each line has 31 bytes, 93000 in total, so the cap has to hold across many small additions and
  // not just for one huge line.
  for (int i = 0; i < 3000; ++i) many.consume("错误错误错误错误错误\n", false);
  EXPECT_LE(many.text.size(), TEXT_CAP) << "a long stream never passes the cap";

  LogTail lossy;
  // The byte 0xFF never occurs in UTF-8; it is replaced by U+FFFD, which takes three bytes, and
  // the rest of the line is kept.
  lossy.consume(std::string("bad \xff byte\n"), false);
  EXPECT_EQ(lossy.text, "bad \xEF\xBF\xBD byte\n");
}

TEST(BatchLog, reads_a_file_from_its_offset) {
  // The process id keeps test runs that overlap from sharing a directory.
  const auto dir =
      std::filesystem::temp_directory_path() / ("batch-log-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto log = dir / "job.log";
  LogTail t;
  EXPECT_FALSE(t.read(log, false)) << "a missing log is no change";
  // The unnamed stream is closed at the end of the statement, so the bytes are in the file before
  // it is read.
  std::ofstream(log, std::ios::binary) << R"({"type":"started","input":"a"})"
                                          "\n"
                                          R"({"type":"sta)";
  EXPECT_TRUE(t.read(log, false));
  EXPECT_EQ(t.view.rows.size(), 1u);
  EXPECT_FALSE(t.read(log, false)) << "only the half line is new";
  // Completes the half line left above. It parses only if the reader starts again at that line's
  // beginning, not at the old end of the file.
  std::ofstream(log, std::ios::binary | std::ios::app) << R"(rted","input":"b"})";
  EXPECT_TRUE(t.read(log, true));
  EXPECT_EQ(t.view.rows.size(), 2u);
  EXPECT_EQ(t.offset, std::filesystem::file_size(log));
  std::filesystem::remove_all(dir);
}

// A log larger than the reader's blocks, with thousands of inputs, a line longer than a block, a
// line that is an event only once its bad byte is replaced, CR LF and an unterminated last line:
// read from the file it folds exactly as its bytes consumed at once.
TEST(BatchLog, a_file_read_in_blocks_folds_like_its_bytes_at_once) {
  std::string log;
  for (int i = 0; i < 20000; ++i)
    log += R"({"type":"started","input":"/in/)" + std::to_string(i) + "\"}\n";
  // Every seventh input gets a chunk count, so 14 ends as running with 3 done, and 7 does too
  // until the result line at the end turns it into done.
  for (int i = 0; i < 20000; i += 7)
    log += R"({"type":"chunk_done","input":"/in/)" + std::to_string(i) +
           R"(","index":3})"
           "\r\n";
  // This line is not JSON, so it goes to the kept text and also tests that the cap cuts at the
  // same place for both ways of reading.
  log += std::string(300 * 1024, 'x') + "\n";
  log += "{\"type\":\"started\",\"input\":\"bad\xff\"}\n";
  log += R"({"type":"result","input":"/in/7","status":"ok"})";
  const auto dir =
      std::filesystem::temp_directory_path() / ("batch-log-blocks-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "job.log";
  std::ofstream(file, std::ios::binary) << log;
  LogTail read;
  EXPECT_TRUE(read.read(file, true));
  std::filesystem::remove_all(dir);
  LogTail whole;
  whole.consume(log, true);
  EXPECT_EQ(read.view, whole.view);
  EXPECT_EQ(read.text, whole.text);
  EXPECT_EQ(read.offset, log.size());
  // The 20000 numbered inputs plus the one with the replaced byte; chunk and result lines only
  // update rows that already exist.
  EXPECT_EQ(read.view.rows.size(), 20001u) << "one row per input";
  EXPECT_EQ(std::get<Running>(state_of(read.view, "/in/14")).done, 3u);
  EXPECT_TRUE(std::holds_alternative<Done>(state_of(read.view, "/in/7")));
  EXPECT_TRUE(std::holds_alternative<Running>(state_of(read.view, "bad\xEF\xBF\xBD")));
}

// A line past the bound is passed over as it arrives: each poll moves on instead of reading it
// again from its start, the memory it takes stays within the bound, and the lines after it count.
TEST(BatchLog, a_line_past_its_bound_is_passed_over_as_it_grows) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("batch-log-long-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "job.log";
  const std::string first = R"({"type":"started","input":"a"})"
                            "\n";
  // The long line has no line feed yet, so it must be given up on length alone, without waiting
  // for its end.
  std::ofstream(file, std::ios::binary) << first << std::string(LINE_CAP + 10, 'x');
  LogTail t;
  EXPECT_TRUE(t.read(file, false));
  EXPECT_EQ(t.offset, std::filesystem::file_size(file)) << "the long line is passed over";
  std::ofstream(file, std::ios::binary | std::ios::app) << std::string(3 * LINE_CAP, 'y');
  // No row is added by this read, yet it reports a change because the offset moved. That differs
  // from a short half line, where nothing moves and the answer is false.
  EXPECT_TRUE(t.read(file, false));
  EXPECT_EQ(t.offset, std::filesystem::file_size(file)) << "and so is what it grew by";
  // The first line feed ends the line being passed over. The reader has to remember between reads
  // that it is still inside that line, or zz would be taken for a line of its own.
  std::ofstream(file, std::ios::binary | std::ios::app) << "zz\n"
                                                           R"({"type":"started","input":"b"})"
                                                           "\n";
  EXPECT_TRUE(t.read(file, false));
  EXPECT_EQ(t.offset, std::filesystem::file_size(file));
  EXPECT_EQ(t.view.rows.size(), 2u);
  EXPECT_TRUE(t.text.empty()) << "nothing of the long line is kept";

  // The same bytes at once, and a long line finished within one read, fold the same.
  LogTail whole;
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  whole.consume(bytes, true);
  EXPECT_EQ(whole.view, t.view);
  EXPECT_EQ(whole.text, t.text);
  std::filesystem::remove_all(dir);
}

// A view replaced from outside is indexed again, an input given twice by its first row.
TEST(BatchLog, replaced_view_is_indexed_again) {
  // The first event makes the tail learn that a is row 0. Once the rows are swapped, that
  // knowledge is stale and a lookup has to notice it.
  LogTail t;
  t.consume(R"({"type":"started","input":"a"})"
            "\n",
            false);
  t.view.rows = {Row{"x", NotRun{}}, Row{"x", Cut{}}};
  t.consume(R"({"type":"result","input":"x","status":"no_output"})"
            "\n",
            false);
  ASSERT_EQ(t.view.rows.size(), 2u);
  // The result goes to the first of the two rows named x; the second keeps its state, and no third
  // row is added.
  EXPECT_EQ(t.view.rows[0].state, RowState(NoOutput{}));
  EXPECT_EQ(t.view.rows[1].state, RowState(Cut{}));
}
