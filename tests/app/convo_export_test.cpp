// Exporting a stored conversation through the engine double: one run per session and format at a
// time, the file revealed, and failures marked on the calling control.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/convo/export.h"
#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app/logs/ops.h"
#include "app_env.h"
#include "serve/runners.h"

namespace {

using namespace vestral_desktop;
namespace cx = convo_export;

// Prefix match: rfind with position 0 can only succeed at the start of a call. "log reveal"
// therefore counts the reveals of every path, while a longer prefix narrows the count to one
// session, format or file.
long count_calls(const std::string& prefix) {
  const auto calls = app_test::double_calls();
  return std::count_if(calls.begin(), calls.end(),
                       [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

// The double's call log is cleared before each test, so counts start at 0 but add up over all the
// runs inside one test.
struct ExportFixture : ::testing::Test {
  void SetUp() override { app_test::clear_double_log(); }
  void TearDown() override {
    // Environment variables belong to the process, not the fixture. Unsetting them here also
    // covers a test that a failed ASSERT ended early, which would otherwise pass its delay or
    // failure on to the next one.
    for (const char* v :
         {"ORVALIS_DOUBLE_DELAY_MS", "ORVALIS_DOUBLE_EXPORT_REPLY", "ORVALIS_DOUBLE_FAIL"})
      serve::engine::set_env_var(v, std::nullopt);
  }
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  app::ConvoOps& ops() { return d.get<app::ConvoOps>(); }
  app::LogsOps& logs() { return d.get<app::LogsOps>(); }
};

}  // namespace

TEST(ExportReply, first_file_of_a_result_only) {
  struct Case {
    const char* output;
    std::optional<std::string> want;
  };
  // Only the first entry counts and it must be a string: [3,"/x/a.md"] gives nothing rather than
  // moving on to the second entry. Without "type":"result" the files are ignored.
  const Case cases[] = {
      {R"( {"type":"result","files":["/x/a.md","/x/b.md"]} )", "/x/a.md"},
      {R"({"type":"result","files":[]})", std::nullopt},
      {R"({"type":"result","files":[3,"/x/a.md"]})", std::nullopt},
      {R"({"type":"progress","files":["/x/a.md"]})", std::nullopt},
      {R"({"files":["/x/a.md"]})", std::nullopt},
      {"Exported to /x/a.md", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cx::exported_path(c.output), c.want) << c.output;
}

// Claims are kept outside this test's scope, so both formats are released at the end and session
// 501 is left free.
TEST(ExportClaims, one_owner_per_session_and_format) {
  EXPECT_TRUE(cx::claim(501, cx::ExportFormat::Md));
  EXPECT_FALSE(cx::claim(501, cx::ExportFormat::Md));
  EXPECT_TRUE(cx::claim(501, cx::ExportFormat::Jsonl));
  cx::release(501, cx::ExportFormat::Md);
  cx::release(501, cx::ExportFormat::Md);  // releasing twice is harmless
  EXPECT_TRUE(cx::claim(501, cx::ExportFormat::Md));
  cx::release(501, cx::ExportFormat::Md);
  cx::release(501, cx::ExportFormat::Jsonl);
}

TEST_F(ExportFixture, two_quick_clicks_run_the_engine_once_and_reveal_one_file) {
  // The delay keeps the first Markdown run going when the second click comes. Without it that run
  // could already be over, and a second run would be legitimate.
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_MS", "300");
  ops().export_convo(7, cx::ExportFormat::Md, "convo-export-md");
  ops().export_convo(7, cx::ExportFormat::Md, "convo-export-md");
  ops().export_convo(7, cx::ExportFormat::Jsonl, "convo-export-jsonl");
  ASSERT_TRUE(app_test::wait_until([] { return count_calls("log reveal") == 2; }));
  // Two reveals alone don't prove that no third is coming, so the exact counts are taken only
  // after things settle.
  app_test::settle();
  EXPECT_EQ(count_calls("history export 7 --format md --json"), 1);
  EXPECT_EQ(count_calls("history export 7 --format jsonl --json"), 1);
  const auto exported = app_test::home() / ".orvalis" / "exports";
  EXPECT_EQ(count_calls("log reveal " + (exported / "session-7.md").string()), 1);
  EXPECT_EQ(count_calls("log reveal " + (exported / "session-7.jsonl").string()), 1);
  EXPECT_EQ(logs().copy_state("convo-export-md"), app::CopyState::None);
}

TEST_F(ExportFixture, failures_flash_the_control_and_can_be_retried_at_once) {
  const std::pair<const char*, const char*> failures[] = {
      {"ORVALIS_DOUBLE_EXPORT_REPLY", R"({"type":"result","files":[]})"},
      {"ORVALIS_DOUBLE_EXPORT_REPLY", "not json"},
      {"ORVALIS_DOUBLE_FAIL", "history export"},
  };
  for (const auto& [var, value] : failures) {
    serve::engine::set_env_var(var, value);
    // The same control may still show Failed from the previous round, so a growing sequence
    // number, not the state, proves that this run flashed.
    const auto flashes = logs().state().copied_seq;
    // Session and format repeat in every round, so a run starts only if the failure before it gave
    // up its claim.
    ops().export_convo(9, cx::ExportFormat::Md, "convo-row-export-9");
    ASSERT_TRUE(app_test::wait_until([&] { return logs().state().copied_seq > flashes; })) << value;
    EXPECT_EQ(logs().copy_state("convo-row-export-9"), app::CopyState::Failed);
    EXPECT_EQ(count_calls("log reveal"), 0) << value;
    // A leftover reply would also spoil the later rounds and the final retry, which needs a normal
    // export.
    serve::engine::set_env_var(var, std::nullopt);
  }
  // The mark goes after its moment; a retry runs straight away.
  ASSERT_TRUE(app_test::wait_until(
      [&] { return logs().copy_state("convo-row-export-9") == app::CopyState::None; }));
  ops().export_convo(9, cx::ExportFormat::Md, "convo-row-export-9");
  ASSERT_TRUE(app_test::wait_until([] { return count_calls("log reveal") == 1; }));
  // Three failed runs plus the retry make 4, as the log is not cleared in between.
  EXPECT_EQ(count_calls("history export 9 --format md --json"), 4);
}
