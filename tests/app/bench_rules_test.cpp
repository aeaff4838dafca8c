// Pure decisions of the speed test dialog: the metric rows per task and the memory unit edge.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/bench/rules.h"
#include "app/integrations/rules.h"

namespace {

using namespace vestral_desktop::app;
using bench::MetricRow;
using serve::bench::BenchView;

// Two builders for expected rows: `v` holds finished text to compare literally, while `k` holds a
// text key and sets the last field to true, so a literal and a key with the same characters would
// still differ.
MetricRow v(const char* label, const char* value) { return {label, value, false}; }
MetricRow k(const char* label, const char* key) { return {label, key, true}; }

// Leaves everything except the task at its default, so a measurement that a case does not set is
// expected to come out as unmeasured.
BenchView view(const char* task) {
  BenchView b;
  b.task = task;
  return b;
}

TEST(BenchRows, EachTaskPaintsItsTemplates) {
  struct Case {
    const char* name;
    BenchView view;
    std::vector<MetricRow> rows;
  };
  BenchView chat = view("chat");
  chat.load_s = 1.234;
  chat.ttft_ms = 812.4;
  chat.decode_tok_per_s = 31.25;
  chat.peak_gb = 3.0;
  BenchView music = view("music");
  music.realtime_factor = 2.345;
  music.total_seconds = 30;
  // Below 0.1 GB the figure turns to megabytes at 1024 per gigabyte: 0.05 × 1024 = 51.2, shown as
  // 51 MB.
  music.peak_gb = 0.05;
  BenchView asr = view("asr");
  // Milliseconds in, seconds out: 4567 / 1000 = 4.567, shown as 4.6 s.
  asr.ms_per_audio_min = 4567;
  BenchView remote = view("translate");
  // With this flag set, load and peak read as not applicable, but the unset first-token time still
  // reads as unmeasured.
  remote.endpoint = true;
  remote.decode_tok_per_s = 42;
  BenchView unknown = view("dance");
  // 0.25 is exact in binary, so one decimal is a true tie; the expected 0.2 s is the tie going to
  // the even digit, and rounding half up would give 0.3.
  unknown.load_s = 0.25;
  unknown.peak_gb = 0.1;
  BenchView dna = view("life_science");
  dna.bases_per_s = 1000.04;
  const std::vector<Case> cases{
      {"chat",
       chat,
       {v("bench.m.load", "1.2 s"), v("bench.m.ttft", "812 ms"), v("bench.m.decode", "31.25 tok/s"),
        v("bench.m.peak", "3.0 GB")}},
      {"music has no load row",
       music,
       {v("bench.m.realtime", "2.3× 实时"), v("bench.m.total_song", "30.0 s"),
        v("bench.m.peak", "51 MB")}},
      {"asr scales audio minutes to seconds, missing fields are unmeasured",
       asr,
       {k("bench.m.load", "bench.unmeasured"), k("bench.m.realtime", "bench.unmeasured"),
        v("bench.m.audio_min", "4.6 s"), k("bench.m.peak", "bench.unmeasured")}},
      {"remote service: load and peak not applicable, shortest numbers",
       remote,
       {k("bench.m.load", "bench.not_applicable"), k("bench.m.ttft", "bench.unmeasured"),
        v("bench.m.decode", "42 tok/s"), k("bench.m.peak", "bench.not_applicable")}},
      {"unknown task: load and peak only",
       unknown,
       {v("bench.m.load", "0.2 s"), v("bench.m.peak", "0.1 GB")}},
      {"dna", dna, {v("bench.m.realtime", "1000.0 碱基/s"), k("bench.m.peak", "bench.unmeasured")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole lists are compared, so a missing, extra or reordered row fails as surely as a wrong
    // figure.
    EXPECT_EQ(bench::result_rows(c.view), c.rows);
  }
}

// A plain figure is the shortest decimal that reads back as the same double, written out in full:
// huge and tiny figures get all their zeros, never an exponent.
TEST(BenchRows, PlainFiguresAreTheShortestDecimalWithoutExponent) {
  // 1e23 has no exact double, and the nearest one is 99999999999999991611392; printing the stored
  // value in full would fail here, since the shortest digits must be found first and then padded
  // with zeros.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {42, "42"},
      {23.45, "23.45"},
      {31.25, "31.25"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0, "0"},
      {-2.5, "-2.5"},
      {123456789.125, "123456789.125"},
      {1e15, "1000000000000000"},
      {1e16, "10000000000000000"},
      {1e21, "1000000000000000000000"},
      {1e23, "100000000000000000000000"},
      {6.02214076e23, "602214076000000000000000"},
      {1.5e-7, "0.00000015"},
      {1e-5, "0.00001"},
      {0.000123, "0.000123"},
      {-3.75e-4, "-0.000375"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(bench::shortest_decimal(c.value), c.text);
  }
  // The far ends of the double: every digit spelled out, and still read back exactly.
  const std::string largest = bench::shortest_decimal(1.7976931348623157e308);
  // 17 significant digits and 292 zeros make the 309 digits of a number near 1.8e308.
  EXPECT_EQ(largest, "17976931348623157" + std::string(292, '0'));
  const std::string least = bench::shortest_decimal(5e-324);
  EXPECT_EQ(least, "0." + std::string(323, '0') + "5");
  EXPECT_EQ(std::stod(largest), 1.7976931348623157e308);
  // `std::stod` may throw out_of_range for a subnormal result, whereas `strtod` still returns the
  // value.
  EXPECT_EQ(std::strtod(least.c_str(), nullptr), 5e-324);

  // The decode row of a chat run and the output row of an OCR run print their figure so.
  BenchView chat = view("chat");
  chat.decode_tok_per_s = 1e21;
  EXPECT_EQ(bench::result_rows(chat).at(2), v("bench.m.decode", "1000000000000000000000 tok/s"));
  BenchView ocr = view("ocr");
  ocr.output_tok_per_s = 1.5e-7;
  EXPECT_EQ(bench::result_rows(ocr).at(2), v("bench.m.output", "0.00000015 tok/s"));
}

TEST(BenchRows, PeakMemorySwitchesToMegabytesBelowATenthOfAGigabyte) {
  EXPECT_EQ(bench::peak_text(0.1), "0.1 GB");
  // 0.0999 × 1024 = 102.3, so just under the edge the text reads 102 MB, while 0.1 itself stays in
  // gigabytes.
  EXPECT_EQ(bench::peak_text(0.0999), "102 MB");
  EXPECT_EQ(bench::peak_text(0.05), "51 MB");
  EXPECT_EQ(bench::peak_text(12.345), "12.3 GB");
}

// Fields are added and none is cleared, so each step shows the newer one outranking those already
// set.
TEST(BenchStatus, RunningWinsThenFailureThenResult) {
  BenchState s;
  EXPECT_EQ(bench::status(s), bench::Status::Intro);
  s.result = BenchView{};
  EXPECT_EQ(bench::status(s), bench::Status::Result);
  s.failure = Said::of_key("bench.unmeasured");
  EXPECT_EQ(bench::status(s), bench::Status::Failure);
  s.running = true;
  EXPECT_EQ(bench::status(s), bench::Status::Running);
  EXPECT_EQ(bench::failure_from_log(std::nullopt), Said::of_key("bench.failed_unknown"));
  EXPECT_EQ(bench::failure_from_log("llama_model_load: bad"), Said::of_key("bench.failed_engine"));
  EXPECT_EQ(bench::failure_from_log("no such model"), Said::plain("no such model"));
}

}  // namespace
