// Pure decisions of the speed test dialog: the metric rows per task and the memory unit edge.
#include <gtest/gtest.h>

#include "app/bench/rules.h"
#include "app/integrations/rules.h"

namespace {

using namespace vestral_desktop::app;
using bench::MetricRow;
using serve::bench::BenchView;

MetricRow v(const char* label, const char* value) { return {label, value, false}; }
MetricRow k(const char* label, const char* key) { return {label, key, true}; }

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
  music.peak_gb = 0.05;
  BenchView asr = view("asr");
  asr.ms_per_audio_min = 4567;
  BenchView remote = view("translate");
  remote.endpoint = true;
  remote.decode_tok_per_s = 42;
  BenchView unknown = view("dance");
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
    EXPECT_EQ(bench::result_rows(c.view), c.rows);
  }
}

TEST(BenchRows, PeakMemorySwitchesToMegabytesBelowATenthOfAGigabyte) {
  EXPECT_EQ(bench::peak_text(0.1), "0.1 GB");
  EXPECT_EQ(bench::peak_text(0.0999), "102 MB");
  EXPECT_EQ(bench::peak_text(0.05), "51 MB");
  EXPECT_EQ(bench::peak_text(12.345), "12.3 GB");
}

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
