// The speed test's engine calls: reading a run's result, wording a failure line, the export
// error's "warn:" filter and reply, and the CUDA backend download log.
#include "serve/bench_calls.h"

#include <gtest/gtest.h>

#include "texts/i18n.h"

namespace {

using serve::bench::BenchView;
using serve::bench::parse_result;

// A result needs an object under summary; without one nothing is returned, whatever else the
// document holds. Within a valid document, a member that is missing or of the wrong type only
// leaves its own field empty.
TEST(BenchRead, ResultDocumentsAsTheEngineWritesThem) {
  struct Case {
    const char* name;
    const char* doc;
    bool present;
    // Left empty for documents that give no result, and tested before the call, since calling an
    // empty std::function throws.
    std::function<void(const BenchView&)> check;
  };
  const std::vector<Case> cases{
      {"array takes its first element",
       R"([{"task":"ocr","summary":{"msPerPage":5}},{"task":"chat","summary":{}}])", true,
       [](const BenchView& v) {
         EXPECT_EQ(v.task, "ocr");
         EXPECT_EQ(v.ms_per_page, 5.0);
       }},
      {"empty array", "[]", false, {}},
      {"no summary", R"({"task":"chat","loadMs":10})", false, {}},
      {"summary not an object", R"({"summary":[1]})", false, {}},
      {"not json", "{oops", false, {}},
      {"integer and fractional numbers, scaled load and peak",
       R"({"loadMs":1234,"peakRssBytes":3221225472,"summary":{"ttftMs":812.4,"decodeTokPerS":31}})",
       true,
       [](const BenchView& v) {
         // Load time comes in milliseconds and is kept in seconds: 1234 / 1000 = 1.234.
         EXPECT_DOUBLE_EQ(*v.load_s, 1.234);
         // The peak is divided by 1024 three times: 3221225472 bytes are exactly 3.
         EXPECT_DOUBLE_EQ(*v.peak_gb, 3.0);
         EXPECT_DOUBLE_EQ(*v.ttft_ms, 812.4);
         EXPECT_DOUBLE_EQ(*v.decode_tok_per_s, 31.0);
         EXPECT_FALSE(v.ms_per_item);
       }},
      {"empty summary keeps the top level, task defaults to chat",
       R"({"model":{"id":"m1"},"recordId":"r7","summary":{}})", true,
       [](const BenchView& v) {
         EXPECT_EQ(v.task, "chat");
         EXPECT_EQ(v.model, "m1");
         EXPECT_EQ(v.record_id, "r7");
         EXPECT_FALSE(v.ttft_ms);
         EXPECT_FALSE(v.endpoint);
       }},
      {"endpoint null is false", R"({"endpoint":null,"summary":{}})", true,
       [](const BenchView& v) { EXPECT_FALSE(v.endpoint); }},
      {"endpoint empty string is true", R"({"endpoint":"","summary":{}})", true,
       [](const BenchView& v) { EXPECT_TRUE(v.endpoint); }},
      {"numeric record id is none", R"({"recordId":17,"summary":{}})", true,
       [](const BenchView& v) { EXPECT_FALSE(v.record_id); }},
      {"empty record id is kept", R"({"recordId":"","summary":{}})", true,
       [](const BenchView& v) { EXPECT_EQ(v.record_id, ""); }},
      {"metric given as text is absent", R"({"summary":{"ttftMs":"12"}})", true,
       [](const BenchView& v) { EXPECT_FALSE(v.ttft_ms); }},
      {"unknown and empty tasks are their own labels", R"({"task":"","summary":{}})", true,
       [](const BenchView& v) { EXPECT_EQ(v.task_label, ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = parse_result(c.doc);
    // An ASSERT, because the check below dereferences the result; on a mismatch the remaining
    // cases are not run.
    ASSERT_EQ(v.has_value(), c.present);
    if (v && c.check) c.check(*v);
  }
}

// The label is worked out while parsing, from the language flag at that moment, so each switch of
// the flag comes before the call it is meant for. A key without a translation, such as dance, is
// shown as it came.
TEST(BenchRead, TaskLabelsFollowTheLanguageOfTheMomentAndUnknownKeysStay) {
  i18n::EN = true;
  EXPECT_EQ(parse_result(R"({"task":"music","summary":{}})")->task_label, "Music");
  EXPECT_EQ(parse_result(R"({"task":"Music","summary":{}})")->task_label, "Music");
  EXPECT_EQ(parse_result(R"({"task":"dance","summary":{}})")->task_label, "dance");
  i18n::EN = false;
  // With no task in the document the default chat is labelled, here in Chinese.
  EXPECT_EQ(parse_result(R"({"summary":{}})")->task_label, "对话生成");
}

// A line that starts with one of the engine's internal markers, after any leading spaces, is
// replaced by a general sentence. The match respects case, so the lower-case cuda line stays as
// written.
TEST(BenchFailure, EngineInternalLinesGetTheEngineTextOthersStay) {
  i18n::EN = true;
  // Looked up after the language is set, so it is the same text the calls below should return.
  const std::string engine = std::string(i18n::tr("bench.failed_engine"));
  EXPECT_EQ(serve::bench::bench_failure_message("  ggml_cuda_init failed"), engine);
  EXPECT_EQ(serve::bench::bench_failure_message("[Vulkan] lost device"), engine);
  EXPECT_EQ(serve::bench::bench_failure_message("CUDA error: out of memory"), engine);
  EXPECT_EQ(serve::bench::bench_failure_message("cuda error: lower case"),
            "cuda error: lower case");
  // Leading spaces are skipped only for the comparison; a line that is passed through keeps them.
  EXPECT_EQ(serve::bench::bench_failure_message(" model not found"), " model not found");
  // The flag is global, and tests further down expect Chinese texts.
  i18n::EN = false;
}

TEST(BenchExport, WarnLinesNeverCountAsTheReason) {
  // Warnings are dropped whatever their case or indentation, which leaves the one line that gives
  // the reason.
  EXPECT_EQ(serve::bench::export_error("warn: slow disk\nrecord r1 not found\n  WARN: x\n"),
            "record r1 not found");
  // If nothing but warnings is left, the whole text is shown rather than no reason at all. Only
  // its outer whitespace is trimmed; the indentation of the second line stays.
  EXPECT_EQ(serve::bench::export_error("Warn: only\n  wArN: warnings\n"),
            "Warn: only\n  wArN: warnings");
  // Whitespace alone counts as no output, so a fixed sentence takes its place.
  EXPECT_EQ(serve::bench::export_error(" \n"), "导出测速结果失败（引擎没说原因）");
}

TEST(BenchExport, ReplyNeedsTextAndTakesAPath) {
  const auto both = serve::bench::parse_export_reply(R"({"text":"T","path":"/x/r.md"})");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->text, "T");
  EXPECT_EQ(both->path, "/x/r.md");
  // The path is optional and text alone is a valid reply; a path without text, as in the next
  // check, is an error.
  EXPECT_FALSE(serve::bench::parse_export_reply(R"({"text":"T"})")->path);
  EXPECT_EQ(serve::bench::parse_export_reply(R"({"path":"p"})").error(),
            "引擎端出的导出结果里没有正文");
  // Only the beginning is compared, because details of the failure may follow the colon.
  EXPECT_TRUE(
      serve::bench::parse_export_reply("nope").error().starts_with("读不懂引擎端出的导出结果："));
}

TEST(CudaLog, ProgressFromTheNewestDownloadLineAndTheLastError) {
  const std::string log =
      R"({"type":"progress","phase":"download","done":10,"total":100,"bytes_per_sec":2500000})"
      "\nnot json\n"
      R"({"type":"progress","phase":"extract","done":1,"total":1})"
      "\n"
      R"({"type":"progress","phase":"hash","done":150,"total":300})";
  // Download and hash lines count, extract lines do not. The newest one that counts is the hash
  // line, so the percentage is 150 / 300 = 50. It carries no speed, and the result is 0.0 rather
  // than the speed of the earlier download line.
  const auto p = serve::cuda::parse_progress(log);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->first, "50");
  EXPECT_EQ(p->second, "0.0");
  // 20 of 10 would be 200 percent and is held at 100. The speed is in millions of bytes per second
  // with one decimal, so 1260000 gives 1.26, shown as 1.3.
  EXPECT_EQ(
      serve::cuda::parse_progress(
          R"({"type":"progress","phase":"download","done":20,"total":10,"bytes_per_sec":1260000})"),
      (serve::cuda::Progress{"100", "1.3"}));
  // A total of 0 gives no progress at all, which avoids dividing by it.
  EXPECT_FALSE(
      serve::cuda::parse_progress(R"({"type":"progress","phase":"download","done":1,"total":0})"));
  EXPECT_FALSE(serve::cuda::parse_error(log));
  // Both shapes are read, a line of type error and an error object with its own message, and the
  // last one in the log wins.
  EXPECT_EQ(serve::cuda::parse_error(R"({"type":"error","message":"first"})"
                                     "\n"
                                     R"({"error":{"code":"x","message":"second"}})"),
            "second");
}

// The log is the engine's: a line whose "type" or "phase" is no string is no progress or error
// line, and never stops the reading (it used to throw out of the poll).
TEST(CudaLog, MembersOfAnotherTypeAreSkipped) {
  const std::string log = R"({"type":"progress","phase":"download","done":1,"total":4})"
                          "\n"
                          R"({"type":60000})"
                          "\n"
                          R"({"type":"progress","phase":7,"done":2,"total":4})"
                          "\n"
                          R"({"type":["error"],"message":"no"})"
                          "\n"
                          R"({"type":"error","message":"kept"})"
                          "\n"
                          R"({"type":null,"phase":"download","done":3,"total":4})";
  // Only the first line qualifies, 1 / 4 = 25. Had the later lines with a numeric phase or a null
  // type been counted, this would be 50 or 75.
  EXPECT_EQ(serve::cuda::parse_progress(log), (serve::cuda::Progress{"25", "0.0"}));
  // The array holding the word error is not the string error, so its message is passed over.
  EXPECT_EQ(serve::cuda::parse_error(log), "kept");
}

}  // namespace
