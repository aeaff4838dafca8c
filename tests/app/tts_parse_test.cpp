// The speech job's logs read back: which "done" line wins, the failure text of a failed job, the
// progress pair while it runs and the warning line about parts cut short.
#include <gtest/gtest.h>

#include <cmath>

#include "app/tts/parse.h"
#include "app/tts/rules.h"
#include "texts/i18n.h"

namespace {

using namespace vestral_desktop;
using app::tts::KeyLine;
using app::tts::TtsDone;

// The general failure text, wanted whenever a log yields neither a usable result nor an error code
// that has its own translation.
i18n::Message failed() { return i18n::Message::tr("cap.tts.failed"); }

// One row feeds `outcome_of` a job's exit status and both of its logs. The variant comparison in
// the loop checks the alternative as well as its contents, so a message where a result was wanted
// fails the row, and so does the reverse.
struct OutcomeCase {
  const char* name;
  bool success;
  std::string out;
  std::string err;
  std::variant<TtsDone, i18n::Message> want;
};

// Builds the smallest expected result, leaving the other fields at their defaults. A row that
// wants `done("a.wav")` therefore also asserts that nothing else was read from the log.
TtsDone done(std::string output, double seconds = 0) {
  TtsDone d;
  d.output = std::move(output);
  d.seconds = seconds;
  return d;
}

TEST(TtsParse, outcome_table) {
  i18n::EN = true;
  TtsDone stopped_bare = done("a.wav");
  // A stop reported without counts still has to differ from no stop at all, so the pair is present
  // and holds zeros.
  stopped_bare.stopped = std::pair{0u, 0u};
  TtsDone full = done("a.wav", 5.0);
  full.truncated = true;
  full.segments = 3;
  // The "members read" row lists three unfinished parts. The one without seconds and the one with
  // segment -1 are dropped, which leaves only part 3 with 1 second.
  full.unfinished = {{3, 1.0}};
  // The pair is parts done, then parts in total: 2 from `segmentsDone` and 3 from `segments`.
  full.stopped = std::pair{2u, 3u};
  // Among usable "done" lines the last one wins, and a malformed one does not displace an earlier
  // good one. The exit status is weighed first: a "done" line from a failed job is ignored, and a
  // successful job without one counts as failed. Plain stderr text such as "Error: broke" is not
  // shown; only a code with a translation replaces the general message.
  const OutcomeCase cases[] = {
      {"later done wins", true,
       R"({"type":"done","output":"1.wav"})"
       "\n"
       R"({"type":"done","output":"2.wav"})",
       "", done("2.wav")},
      {"done without string output passes over", true,
       R"({"type":"done","output":"1.wav"})"
       "\n"
       R"({"type":"done","output":5})",
       "", done("1.wav")},
      {"done before junk and progress", true,
       R"({"type":"done","output":"1.wav"})"
       "\n{oops\n"
       R"({"type":"progress","segment":1,"of":2})"
       "\r\n",
       "", done("1.wav")},
      {"stopped without counts", true, R"({"type":"done","output":"a.wav","stopped":true})", "",
       stopped_bare},
      {"stopped false", true, R"({"type":"done","output":"a.wav","stopped":false})", "",
       done("a.wav")},
      {"float segments count as absent", true,
       R"({"type":"done","output":"a.wav","segments":2.0,"seconds":5})", "", done("a.wav", 5.0)},
      {"members read", true,
       R"({"type":"done","output":"a.wav","seconds":5,"truncated":true,"segments":3,)"
       R"("unfinished":[{"segment":2},{"segment":3,"seconds":1},{"segment":-1,"seconds":1}],)"
       R"("stopped":true,"segmentsDone":2})",
       "", full},
      {"done counts only after exit 0", false, R"({"type":"done","output":"a.wav"})",
       "Error: broke\n\n", failed()},
      {"exit 0 without done", true, R"({"type":"progress","segment":1,"of":2})", "", failed()},
      {"mapped code", false, R"({"error":{"code":"tts_text_too_long","message":"too long"}})", "",
       i18n::Message::tr("cli_err.tts_text_too_long")},
      {"unmapped code", false, R"({"error":{"code":"nope","message":"x"}})", "", failed()},
      {"string error after object error", false,
       R"({"error":{"code":"output_unwritable"}})"
       "\n"
       R"({"error":"tts_text_too_long"})",
       "", i18n::Message::tr("cli_err.output_unwritable")},
  };
  for (const auto& c : cases) {
    const auto got = app::tts::outcome_of(c.success, c.out, c.err);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// The last valid pair wins, and a line with a negative or fractional segment leaves the earlier
// pair standing. The numbers must fit `uint32_t`: 4294967295 is accepted, while 4294967296 is
// refused rather than wrapped to 0. The type is matched with its exact case.
TEST(TtsParse, latest_progress_skips_bad_lines) {
  const struct {
    const char* out;
    std::optional<std::pair<uint32_t, uint32_t>> want;
  } cases[] = {
      {R"({"type":"progress","segment":1,"of":5})"
       "\n"
       R"({"type":"progress","segment":2,"of":5})"
       "\n"
       R"({"type":"done","output":"x"})",
       std::pair{2u, 5u}},
      {R"({"type":"progress","segment":1,"of":5})"
       "\n"
       R"({"type":"progress","segment":-1,"of":5})",
       std::pair{1u, 5u}},
      {R"({"type":"progress","segment":1,"of":5})"
       "\n"
       R"({"type":"progress","segment":2.5,"of":5})",
       std::pair{1u, 5u}},
      {R"({"type":"progress","segment":4294967296,"of":5})", std::nullopt},
      {R"({"type":"progress","segment":4294967295,"of":5})", std::pair{4294967295u, 5u}},
      {R"({"type":"Progress","segment":1,"of":5})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(app::tts::latest_progress(c.out), c.want) << c.out;
}

// With no cut part listed, `truncated` alone decides, and the line gives the length of the whole
// audio. One listed part gives that part's own seconds, so 4 and not 9, and is named by number
// only when the job had several parts. With more than one listed, only their count is told: 3,
// although the job had 5 parts.
TEST(TtsParse, unfinished_line_table) {
  // Sets just the four fields that the warning line depends on; the output name is the same in
  // every row.
  const auto with = [](bool truncated, double seconds, uint32_t segments,
                       std::vector<std::pair<uint32_t, double>> unfinished) {
    TtsDone d = done("a.wav", seconds);
    d.truncated = truncated;
    d.segments = segments;
    d.unfinished = std::move(unfinished);
    return d;
  };
  const struct {
    const char* name;
    TtsDone in;
    std::optional<KeyLine> want;
  } cases[] = {
      {"nothing", with(false, 3, 1, {}), std::nullopt},
      {"truncated double rounding", with(true, 12.46, 1, {}),
       KeyLine{"cap.tts.truncated", {{"s", "13"}}}},
      {"one of many parts", with(false, 9, 3, {{2, 4.0}}),
       KeyLine{"cap.tts.unfinished_kth", {{"k", "2"}, {"s", "4"}}}},
      {"one part only", with(false, 9, 1, {{2, 4.0}}), KeyLine{"cap.tts.truncated", {{"s", "4"}}}},
      {"zero parts", with(false, 9, 0, {{2, 4.0}}), KeyLine{"cap.tts.truncated", {{"s", "4"}}}},
      {"many whatever truncated says", with(true, 9, 5, {{1, 1}, {2, 2}, {3, 3}}),
       KeyLine{"cap.tts.unfinished_many", {{"m", "3"}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(app::tts::unfinished_line(c.in), c.want) << c.name;
  // Rounding goes through tenths first, as in the printed length: 2.45 becomes 2.5 and then 3,
  // where rounding once would give 2. The 12.46 row above reaches 13 through 12.5 in the same way.
  EXPECT_EQ(app::tts::whole_seconds(2.45), 3u);
  // Negative and NaN lengths have to be caught before the conversion, because casting them to an
  // unsigned integer is undefined in C++.
  EXPECT_EQ(app::tts::whole_seconds(-1), 0u);
  EXPECT_EQ(app::tts::whole_seconds(std::nan("")), 0u);
}

}  // namespace

namespace {

// The total in the readout is neither plainly rounded nor plainly rounded up: 0.3 s shows as 0:01,
// yet 3.04 s stays at 0:03. Lengths that print as 0.0 s show 0:00, and 754 s splits into 12
// minutes and 34 seconds.
TEST(TtsRules, done_line_and_time_readout) {
  using namespace std::chrono;
  i18n::EN = true;
  const struct {
    double seconds;
    const char* done;
    const char* readout;
  } cases[] = {
      {3.04, "Done: 3.0 s of audio.", "0:00 / 0:03"},
      {0.3, "Done: 0.3 s of audio.", "0:00 / 0:01"},
      {0.04, "Done: 0.0 s of audio.", "0:00 / 0:00"},
      {754.0, "Done: 754.0 s of audio.", "0:00 / 12:34"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::tts::done_line(c.seconds), c.done);
    // A floating-point duration does not convert to whole nanoseconds implicitly, hence the cast.
    const auto total = duration_cast<nanoseconds>(duration<double>(c.seconds));
    EXPECT_EQ(app::tts::time_readout(nanoseconds(0), total), c.readout) << c.seconds;
  }
  // With the total unknown, the separator stays and nothing follows it.
  EXPECT_EQ(app::tts::time_readout(seconds(5), std::nullopt), "0:05 / ");
}

// One state is changed step by step, so each expectation builds on the fields set before it. The
// current time is passed in as an argument, which lets elapsed time be tested without sleeping.
TEST(TtsRules, running_line_by_state) {
  i18n::EN = true;
  const auto t0 = std::chrono::steady_clock::now();
  app::TtsState s;
  s.running = true;
  s.started = t0;
  // Under a second has passed and no progress is known, so neither a time nor a part count
  // appears.
  EXPECT_EQ(app::tts::running_line(s, t0 + std::chrono::milliseconds(900)), "Synthesizing…");
  s.progress = std::pair{1u, 1u};
  // A job of a single part is not counted out as "part 1 of 1".
  EXPECT_EQ(app::tts::running_line(s, t0), "Synthesizing…");
  s.progress = std::pair{1u, 3u};
  EXPECT_EQ(app::tts::running_line(s, t0 + std::chrono::seconds(2)),
            "Synthesizing part 1 of 3… · 2s");
  s.stop_requested = t0;
  // The progress pair is still set here, so this shows that a requested stop takes precedence over
  // it.
  EXPECT_EQ(app::tts::running_line(s, t0), "Stopping, keeping what's done…");
}

}  // namespace
