// The speed test run against the engine double: a run shows its rows, a failed run its reason,
// a stop followed by a new start never shows the old run, and no run file is left behind; the
// copy runs the export; the CUDA download follows its log and the dismissal tells the engine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/bench/ops.h"
#include "app/core/desktop.h"
#include "app/cuda/ops.h"
#include "app/logs/ops.h"
#include "app_env.h"
#include "prefs/config.h"
#include "serve/notice.h"
#include "serve/runners.h"
#include "support/private_temp.h"

namespace {

using namespace vestral_desktop;
using app::Desktop;

// This process's run files only: other test processes share the private folder.
int bench_files() {
  // The trailing dash closes the pid, so process 12 does not also count the files of process 123.
  const std::string mine = "orvalis-bench-" + std::to_string(::getpid()) + "-";
  int n = 0;
  const auto dir = dessaro_core::private_temp::dir();
  // With no private folder the count is -1, which fails both the "equals 0" and the "greater than
  // 0" checks, so a missing folder can't pass for a cleaned one.
  if (!dir) return -1;
  for (const auto& e : std::filesystem::directory_iterator(*dir))
    if (e.path().filename().string().starts_with(mine)) ++n;
  return n;
}

struct Bench : ::testing::Test {
  // Declared before ops, which is a reference taken out of this Desktop: members are initialised
  // in order, so swapping the two would read an unset pointer.
  std::unique_ptr<Desktop> d = std::make_unique<Desktop>(
      config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
  app::BenchOps& ops = d->get<app::BenchOps>();
  void SetUp() override {
    app_test::settle();
    ops.set_poll_interval_ms(50);
    // Cleared after the settle, so calls that land while the new Desktop settles don't count as
    // this test's own.
    app_test::clear_double_log();
  }
  // Environment variables belong to the process and outlive the fixture, so a setting left here
  // would bend the next test run in it.
  void TearDown() override {
    for (const char* v :
         {"ORVALIS_DOUBLE_BENCH_SLEEP_MS", "ORVALIS_DOUBLE_BENCH_EXIT",
          "ORVALIS_DOUBLE_BENCH_ERROR", "ORVALIS_DOUBLE_EXPORT_FAIL", "ORVALIS_DOUBLE_JOB_ERROR"})
      serve::engine::set_env_var(v, std::nullopt);
  }
  // Compares the whole command line: a run with an extra flag does not match the plain "--json
  // bench m1".
  bool calls_contain(const std::string& argv) {
    for (const auto& c : app_test::double_calls())
      if (c == argv) return true;
    return false;
  }
};

TEST_F(Bench, ARunShowsItsResultAndLeavesNoFiles) {
  ops.open("m1");
  ops.start("m1");
  // Running is already set when start returns; otherwise the wait below could end before the run
  // had begun.
  EXPECT_TRUE(ops.state().running);
  ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().running; }));
  ASSERT_TRUE(ops.state().result);
  EXPECT_EQ(ops.state().result->record_id, "r-m1");
  EXPECT_FALSE(ops.state().failure);
  EXPECT_FALSE(ops.state().temp_files);
  EXPECT_EQ(bench_files(), 0);
  EXPECT_TRUE(calls_contain("--json bench m1"));

  ops.copy();
  // The copy's outcome is kept in the logs' state under the key "bench-copy", not in the bench
  // state, so both are checked here.
  auto& logs = d->get<app::LogsOps>();
  ASSERT_TRUE(app_test::wait_until([&] { return logs.state().copied.has_value(); }));
  EXPECT_EQ(logs.copy_state("bench-copy"), app::CopyState::Copied);
  EXPECT_TRUE(calls_contain("--json bench export r-m1"));
  ops.close();
  EXPECT_FALSE(ops.state().model);
  EXPECT_FALSE(logs.state().copied) << "close clears the copy flash";
}

TEST_F(Bench, ARunCarriesTheTermsAgreedToInThisRun) {
  // The agreement is held outside the Desktop, so a fresh fixture does not clear it. It is reset
  // before the test to start from none, and again after the run so that later runs carry no flag.
  notice::reset_for_tests();
  notice::NoticeText terms;
  // The id "lic" and the version "2" come back joined as lic@2 in the expected flag.
  terms.license = notice::LicenseText{"lic", "2", "L", "T", "https://e.org"};
  notice::agree(terms);
  ops.start("m1");
  ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().running; }));
  notice::reset_for_tests();
  EXPECT_TRUE(calls_contain("--json bench m1 --accept-notice=lic@2"));
}

TEST_F(Bench, AFailedRunShowsTheLastLogLineOrTheEngineText) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_BENCH_EXIT", "3");
  serve::engine::set_env_var("ORVALIS_DOUBLE_BENCH_ERROR", "  GGML_ASSERT(x) failed");
  ops.start("m2");
  ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().running; }));
  // An assertion line from the engine gives way to a translated general message, while the
  // ordinary text of the second run below is shown as it is.
  EXPECT_EQ(ops.state().failure, app::Said::of_key("bench.failed_engine"));
  EXPECT_EQ(bench_files(), 0);
  // Only the text changes; exit code 3 still holds, so the second run fails too.
  serve::engine::set_env_var("ORVALIS_DOUBLE_BENCH_ERROR", "no such model");
  ops.start("m2");
  ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().running; }));
  EXPECT_EQ(ops.state().failure, app::Said::plain("no such model"));
  EXPECT_FALSE(ops.state().result);
}

TEST_F(Bench, StopThenRestartNeverShowsTheOldRun) {
  // Keeps the old run alive for 400 ms, long enough to look at its files before it is stopped.
  serve::engine::set_env_var("ORVALIS_DOUBLE_BENCH_SLEEP_MS", "400");
  ops.start("old");
  ASSERT_TRUE(app_test::wait_until([&] { return ops.state().temp_files.has_value(); }));
  // A copy, since the names are still needed after stop and the new start have changed the state.
  const auto old_files = *ops.state().temp_files;
  // The count below sees a live run's files, so its zero after the stop means they are gone.
  EXPECT_TRUE(std::filesystem::exists(old_files.first));
  EXPECT_GT(bench_files(), 0) << old_files.first;
  ops.stop();
  // Checked without a wait: stop itself ends the running state and removes the files before it
  // returns.
  EXPECT_FALSE(ops.state().running);
  EXPECT_FALSE(std::filesystem::exists(old_files.first));
  serve::engine::set_env_var("ORVALIS_DOUBLE_BENCH_SLEEP_MS", std::nullopt);
  ops.start("new");
  ASSERT_TRUE(app_test::wait_until([&] { return ops.state().temp_files.has_value(); }));
  EXPECT_NE(ops.state().temp_files->first, old_files.first) << "a new generation, new names";
  ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().running; }));
  ASSERT_TRUE(ops.state().result);
  EXPECT_EQ(ops.state().result->model, "new");
  // Gives late work of the stopped run a chance to land before the last count.
  app_test::settle();
  EXPECT_EQ(bench_files(), 0);
}

TEST_F(Bench, StopBeforeTheSpawnLandsRemovesItsFiles) {
  ops.start("quick");
  // Follows start with no wait between, so the stop meets a run that is still being set up; the
  // settle then lets a late spawn show itself.
  ops.stop();
  app_test::settle();
  EXPECT_FALSE(ops.state().running);
  EXPECT_FALSE(ops.state().result);
  EXPECT_EQ(bench_files(), 0);
}

TEST_F(Bench, CopyAndExportWithoutRecordRunNothing) {
  app_test::edit(ops).model = "m";
  // A result placed by hand with no record id: there is something to show but nothing the engine
  // could export.
  app_test::edit(ops).result = serve::bench::BenchView{};
  ops.copy();
  ops.do_export();
  app_test::settle();
  EXPECT_EQ(ops.state().action_error, app::Said::of_key("bench.no_record"));
  for (const auto& c : app_test::double_calls()) EXPECT_EQ(c.find("export"), std::string::npos);
  // The same export with a record is run and seen in the log the check above read.
  app_test::edit(ops).result->record_id = "r7";
  ops.do_export();
  EXPECT_TRUE(app_test::wait_until([&] {
    const auto calls = app_test::double_calls();
    return std::ranges::any_of(calls, [](const std::string& c) {
      return c.find("export") != std::string::npos && c.find("r7") != std::string::npos;
    });
  }));
}

TEST_F(Bench, ExportErrorsSkipWarnLinesAndAPathIsKept) {
  app_test::edit(ops).model = "m";
  serve::bench::BenchView v;
  v.record_id = "r9";
  app_test::edit(ops).result = v;
  serve::engine::set_env_var("ORVALIS_DOUBLE_EXPORT_FAIL", "record r9 is gone");
  ops.do_export();
  ASSERT_TRUE(app_test::wait_until([&] { return ops.state().action_error.has_value(); }));
  EXPECT_EQ(ops.state().action_error, app::Said::plain("record r9 is gone"));
  serve::engine::set_env_var("ORVALIS_DOUBLE_EXPORT_FAIL", std::nullopt);
  ops.do_export();
  // The old error goes as soon as the new export starts, before its path arrives.
  EXPECT_FALSE(ops.state().action_error);
  ASSERT_TRUE(app_test::wait_until([&] { return ops.state().export_path.has_value(); }));
  // Only the file name is fixed; the folder is left open.
  EXPECT_TRUE(ops.state().export_path->ends_with("orvalis-bench-r9.md"));
}

TEST_F(Bench, CudaDownloadSucceedsOrFailsWithTheLogError) {
  auto& cuda = d->get<app::CudaOps>();
  cuda.set_poll_interval_ms(50);
  // Puts an offer in place so that the dismissal at the end has one to clear.
  cuda.set_offer("cuda-12");
  cuda.download("cuda-12");
  cuda.download("cuda-12");  // ignored while running
  EXPECT_TRUE(cuda.state().downloading);
  ASSERT_TRUE(app_test::wait_until([&] { return !cuda.state().downloading; }));
  EXPECT_FALSE(cuda.state().error);
  EXPECT_FALSE(cuda.state().progress);
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_ERROR", "net");
  cuda.download("cuda-12");
  ASSERT_TRUE(app_test::wait_until([&] { return !cuda.state().downloading; }));
  ASSERT_TRUE(cuda.state().error);
  EXPECT_EQ(cuda.state().error->text, "the double failed this job with net");
  int downloads = 0;
  for (const auto& c : app_test::double_calls())
    if (c == "--json backends download cuda-12 -y") ++downloads;
  // Three download calls were made but two reach the engine: the first and the failing one, as the
  // repeat during the first run is dropped.
  EXPECT_EQ(downloads, 2);
  cuda.dismiss();
  EXPECT_FALSE(cuda.state().offer);
  EXPECT_FALSE(cuda.state().error);
  // The offer and the error clear at once, but the engine is told in the background, so its call
  // has to be waited for.
  ASSERT_TRUE(app_test::wait_until([&] {
    for (const auto& c : app_test::double_calls())
      if (c == "__dismiss-cuda-prompt") return true;
    return false;
  }));
}

}  // namespace
