/*
 * Checks how an engine reply's timing figures are read, combined and shown. Timings::parse turns
 * JSON into an optional Timings, merge folds the pieces of one job into a single Timings, and
 * readout_line words the result, or gives nothing when no figure is worth showing. The tables
 * drive each step alone, and the last case runs parse and readout_line together. Only the readout
 * depends on shared state, the global language flag, so its fixture resets that after each case.
 */
#include "texts/timings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "texts/i18n.h"

namespace {

using nlohmann::json;
using vestral_desktop::timings::Timings;

// Builds the expected or input value from positional figures: end-to-end rate, decode rate,
// first-token time, elapsed time, load time. The decode rate and first-token time are optional
// because absent and 0 mean different things for them; the other three use 0 for absent.
Timings make(double tok, std::optional<double> decode, std::optional<std::uint64_t> ttft,
             std::uint64_t elapsed, std::uint64_t load = 0) {
  Timings t;
  t.tok_per_s = tok;
  t.decode_tok_per_s = decode;
  t.ttft_ms = ttft;
  t.elapsed_ms = elapsed;
  t.load_ms = load;
  return t;
}

// Stands both for a missing field inside a Timings and for a whole missing result, so in the
// tables its meaning depends on its position.
constexpr auto none = std::nullopt;

TEST(TimingsParse, table) {
  struct Case {
    const char* reply;
    std::optional<Timings> want;
  };
  // 18446744073709551615 needs all 64 bits, so a parse that went through a signed integer or a
  // double would not give it back.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // A "timings" member that is missing, misspelt or not an object gives no result at all, while an
  // empty object gives a Timings of zeros. The two rates differ on values at or below zero: a
  // tok_per_s of -3 is kept as it came, but a decode_tok_per_s of 0 or -2.5 becomes absent.
  const Case cases[] = {
      {R"({})", none},
      {R"({"timings": 5})", none},
      {R"({"timings": [1, 2]})", none},
      {R"({"timings": null})", none},
      {R"({"Timings": {}})", none},
      {R"(5)", none},
      {R"([{"timings": {}}])", none},
      {R"({"timings": {}})", make(0, none, none, 0, 0)},
      {R"({"timings": {"tok_per_s": 17.4, "decode_tok_per_s": 41.6, "ttft_ms": 800,
                        "elapsed_ms": 2000, "load_ms": 1200}})",
       make(17.4, 41.6, 800, 2000, 1200)},
      // Any JSON number is a rate; anything else is 0 or absent.
      {R"({"timings": {"tok_per_s": -3, "decode_tok_per_s": 40}})", make(-3, 40, none, 0)},
      {R"({"timings": {"tok_per_s": "12", "decode_tok_per_s": "40"}})", make(0, none, none, 0)},
      {R"({"timings": {"decode_tok_per_s": 0}})", make(0, none, none, 0)},
      {R"({"timings": {"decode_tok_per_s": -2.5}})", make(0, none, none, 0)},
      // Integer fields take non-negative integers only; a float, even 12.0, counts as absent.
      {R"({"timings": {"ttft_ms": 1.5, "elapsed_ms": 12.0, "load_ms": "100"}})",
       make(0, none, none, 0, 0)},
      {R"({"timings": {"ttft_ms": 12.0}})", make(0, none, none, 0)},
      {R"({"timings": {"ttft_ms": -5, "elapsed_ms": -1, "load_ms": true}})",
       make(0, none, none, 0)},
      {R"({"timings": {"ttft_ms": 0, "elapsed_ms": 18446744073709551615}})", make(0, none, 0, max)},
  };
  for (const Case& c : cases) EXPECT_EQ(Timings::parse(json::parse(c.reply)), c.want) << c.reply;
}

TEST(TimingsParse, non_finite_rates_count_as_missing) {
  // The value is built in memory because JSON text cannot express NaN or infinity. The integers
  // are stored as signed here, whereas parsed non-negative numbers are stored as unsigned, so 300
  // must be accepted in the signed form as well and -4 must still count as missing.
  const json reply = {{"timings",
                       {{"tok_per_s", std::numeric_limits<double>::quiet_NaN()},
                        {"decode_tok_per_s", std::numeric_limits<double>::infinity()},
                        {"ttft_ms", std::int64_t{300}},
                        {"elapsed_ms", std::int64_t{-4}}}}};
  EXPECT_EQ(Timings::parse(reply), make(0, none, 300, 0));
}

TEST(TimingsMerge, table) {
  struct Case {
    const char* name;
    std::vector<Timings> in;
    // Only an empty list gives no result. Pieces that carry no usable figures still merge into a
    // Timings of zeros.
    std::optional<Timings> want;
  };
  // Rates are rounded to one decimal, so 17.46 becomes 17.5. The token rate is weighted by elapsed
  // time: (10×1000 + 20×3000) / 4000 = 17.5. The decode rate is weighted by elapsed minus
  // first-token time and kept only if the pieces that have it cover at least half of all decode
  // time: 1000 of 2000 ms keeps 30.1, 1000 of 2001 ms drops it. A piece lacking a first-token time
  // adds its whole elapsed time to the total, but its own rate is not used.
  const Case cases[] = {
      {"empty", {}, none},
      {"one piece keeps its figures rounded",
       {make(17.46, 41.64, 800, 2000, 1200)},
       make(17.5, 41.6, 800, 2000, 1200)},
      {"token rate weighted by time",
       {make(10, none, none, 1000), make(20, none, none, 3000)},
       make(17.5, none, none, 4000)},
      {"no time gives rate 0",
       {make(10, none, none, 0), make(20, none, none, 0)},
       make(0, none, none, 0)},
      {"decode rate weighted by decode time",
       {make(5, 10, 0, 1000), make(5, 20, 0, 3000)},
       make(5, 17.5, 0, 4000)},
      {"coverage exactly half keeps the covered rate",
       {make(0, 30.06, 100, 1100), make(0, none, 100, 1100)},
       make(0, 30.1, 100, 2200)},
      {"coverage just under half drops it",
       {make(0, 30.06, 100, 1100), make(0, none, 100, 1101)},
       make(0, none, 100, 2201)},
      {"a piece without first-token time counts its whole time",
       {make(0, 40, 0, 1000), make(0, none, none, 1000)},
       make(0, 40, 0, 2000)},
      {"a rate without first-token time does not qualify",
       {make(0, 40, none, 1000), make(0, 40, none, 1000)},
       make(0, none, none, 2000)},
      {"every piece ends at its first token",
       {make(1, 40, 500, 500), make(1, 50, 700, 700)},
       make(1, none, 500, 1200)},
      {"first token time comes from the first piece only",
       {make(0, none, none, 100), make(0, none, 50, 100)},
       make(0, none, none, 200)},
      {"load times add up",
       {make(0, none, 10, 0, 700), make(0, none, 20, 0, 600)},
       make(0, none, 10, 0, 1300)},
  };
  for (const Case& c : cases) EXPECT_EQ(Timings::merge(c.in), c.want) << c.name;
}

class Readout : public ::testing::Test {
 protected:
  // The table switches the language row by row and ends in English, so the flag must go back to
  // Chinese for whatever runs next in this process.
  void TearDown() override { i18n::EN.store(false); }
};

TEST_F(Readout, table) {
  struct Case {
    const char* name;
    bool en;
    Timings t;
    bool throughput;
    std::optional<std::string> want;
  };
  // Rates are rounded to whole numbers with halves going away from zero, so 12.5 gives 13 and 2.5
  // gives 3, where rounding to even would give 12 and 2. A rate that rounds to 0 or is negative is
  // left out, as is a load time of 0, but a first-token time of 0 is shown because its absence is
  // expressed separately. Times are cut to tenths of a second by rounding: 1250 ms reads 1.3s and
  // 1249 ms reads 1.2s. The cap for huge rates is the largest signed 64-bit integer.
  const Case cases[] = {
      {"decode rate, first token and load", true, make(0, 41.6, 800, 0, 1200), false,
       "· 42 tok/s (writing) · first token 0.8s · load 1.2s"},
      {"same in Chinese", false, make(0, 41.6, 800, 0, 1200), false,
       "· 42 tok/s（出字） · 首字 0.8s · 加载 1.2s"},
      {"end-to-end rate alone", true, make(17.4, none, none, 0), false,
       "· 17 tok/s (incl. read-in)"},
      {"decode rate wins over end-to-end", true, make(99, 12.5, none, 0), false,
       "· 13 tok/s (writing)"},
      {"throughput hides first token", true, make(950, none, 120, 0), true,
       "· 950 tok/s processed"},
      {"throughput with load", false, make(950, none, 120, 0, 2000), true,
       "· 处理 950 tok/s · 加载 2.0s"},
      {"rate rounding to 0 leaves first token", true, make(0.4, none, 300, 0), false,
       "· first token 0.3s"},
      {"rate 0 with throughput shows nothing", true, make(0.4, none, 300, 0), true, none},
      {"nothing to show", true, make(0, none, none, 5000), false, none},
      {"negative rate", true, make(-7, none, none, 0, 100), false, "· load 0.1s"},
      {"halves round away from zero", true, make(2.5, none, 1250, 0, 1249), false,
       "· 3 tok/s (incl. read-in) · first token 1.3s · load 1.2s"},
      {"first token 0 is still shown", true, make(3, none, 0, 0), false,
       "· 3 tok/s (incl. read-in) · first token 0.0s"},
      {"huge rate is capped", true, make(1e300, none, none, 0), false,
       "· 9223372036854775807 tok/s (incl. read-in)"},
      {"not a number counts as 0", true,
       make(std::numeric_limits<double>::quiet_NaN(), none, 300, 0), false, "· first token 0.3s"},
  };
  for (const Case& c : cases) {
    // Set before the call, since the line is worded in the language in force when it is made.
    i18n::EN.store(c.en);
    EXPECT_EQ(Timings::readout_line(c.t, c.throughput), c.want) << c.name;
  }
}

TEST_F(Readout, parsed_reply_gives_its_line) {
  i18n::EN.store(true);
  // The reply has no tok_per_s, so the end-to-end rate is 0 and the line has to come from the
  // decode rate. The "text" member beside the timings is ignored.
  const auto t = Timings::parse(json::parse(
      R"({"text": "hi", "timings": {"decode_tok_per_s": 41.6, "ttft_ms": 800, "load_ms": 1200}})"));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(Timings::readout_line(*t, false),
            "· 42 tok/s (writing) · first token 0.8s · load 1.2s");
  // An empty timings object still parses to a value, which is what allows the dereference here; it
  // is the readout that then finds nothing to show.
  EXPECT_EQ(Timings::readout_line(*Timings::parse(json::parse(R"({"timings": {}})")), false), none);
}

}  // namespace
