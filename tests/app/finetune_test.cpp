// The fine-tuning wizard: its pure decisions by tables, and the whole path against the engine
// double (recipe, files, validation, consent, the exact create argv, the poll to done, the
// download with its percentage, and the cancelled download leaving no log).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/core/desktop.h"
#include "app/finetune/ops.h"
#include "app/finetune/rules.h"
#include "app/selection/ops.h"
#include "app/settings/ops.h"
#include "app_env.h"
#include "prefs/config.h"
#include "serve/jobs.h"
#include "serve/runners.h"

namespace {

using namespace vestral_desktop;
using app::FinetuneOps;
using app::FinetuneState;
using app::FtJob;
using app::FtStep;
namespace rules = app::finetune;

// The caller keeps the failure count: poll_outcome takes the count so far and returns the new one,
// so each loop feeds out.failures back in as the poll loop has to.
TEST(FinetuneRules, the_poll_counts_failures_in_a_row_and_one_success_resets_them) {
  const std::expected<FtJob, i18n::Message> fail = std::unexpected(i18n::Message::verbatim("x"));
  int failures = 0;
  // 59 failures in a row, the last count that must not stop the polling; the sixtieth is tried
  // only after the reset below.
  for (int i = 0; i < 59; ++i) {
    const auto out = rules::poll_outcome(fail, failures);
    ASSERT_FALSE(out.stop) << i;
    failures = out.failures;
  }
  EXPECT_EQ(failures, 59);
  auto ok = rules::poll_outcome(FtJob{"j", "training", {}, {}}, failures);
  EXPECT_EQ(ok.failures, 0) << "one success resets the count";
  EXPECT_FALSE(ok.stop);
  failures = ok.failures;
  // Counting starts again from 0, so only the sixtieth failure, at i == 59, gives up. Had the
  // success left the count at 59, the first failure here would already be the sixtieth and give up
  // at i == 0.
  for (int i = 0; i < 60; ++i) {
    const auto out = rules::poll_outcome(fail, failures);
    failures = out.failures;
    EXPECT_EQ(out.give_up, i == 59) << i;
  }

  struct Case {
    const char* status;
    std::optional<std::string> error;
    bool stop;
    // Empty when the wizard stays on the step it shows.
    std::optional<FtStep> step;
    // Kept apart from error because a job may fail without a message: "failed" with no error still
    // has set_error true and an empty error, while "canceled" stops with set_error false.
    bool set_error;
  };
  // Only the exact words done, failed and canceled end the polling. An empty status and "Done"
  // with a capital count as still running, so a status word the rule does not know keeps the loop
  // going.
  const Case cases[] = {
      {"queued", {}, false, {}, false},
      {"training", {}, false, {}, false},
      {"", {}, false, {}, false},
      {"Done", {}, false, {}, false},
      {"done", {}, true, FtStep::Done, false},
      {"failed", "quota", true, {}, true},
      {"failed", {}, true, {}, true},
      {"canceled", {}, true, {}, false},
  };
  // Starts from 3 failures so that the reset can be seen: a reply of whatever status, even
  // "failed", is a successful request and brings the count back to 0.
  for (const Case& c : cases) {
    const auto out = rules::poll_outcome(FtJob{"j", c.status, c.error, {}}, 3);
    EXPECT_EQ(out.stop, c.stop) << c.status;
    EXPECT_EQ(out.step, c.step) << c.status;
    EXPECT_EQ(out.set_error, c.set_error) << c.status;
    EXPECT_EQ(out.error, c.error) << c.status;
    EXPECT_EQ(out.failures, 0) << c.status;
  }
}

TEST(FinetuneRules, routing_submission_gate_cost_and_labels) {
  // One state is changed step by step, so each check builds on the lines before it. No job gives
  // no route, a training job leads to Progress and a finished one to Done.
  FinetuneState s;
  EXPECT_EQ(rules::open_route(s), std::nullopt);
  s.ft_job = FtJob{"j", "training", {}, {}};
  EXPECT_EQ(rules::open_route(s), FtStep::Progress);
  s.ft_job->status = "done";
  EXPECT_EQ(rules::open_route(s), FtStep::Done);
  s.ft_job->status = "failed";
  EXPECT_EQ(rules::open_route(s), std::nullopt);
  // The job is still "failed" here, which alone gives no route, so this also shows that a running
  // download outranks the job's status.
  s.ft_dl_job = "j";
  EXPECT_EQ(rules::open_route(s), FtStep::Done) << "a running download opens the done step";

  // A state that meets every condition for submitting; the checks below each break a single one,
  // so a false answer can only come from that condition.
  FinetuneState ready;
  ready.ft_validation = app::FtValidation{true, 3, {}, {}, 0};
  ready.ft_xborder_ok = true;
  ready.ft_data_file = "/tmp/x";
  ready.ft_recipe = "r";
  EXPECT_TRUE(rules::may_submit(ready));
  // Changes a copy, so ready stays complete for the next check.
  auto without = [&](auto change) {
    FinetuneState c = ready;
    change(c);
    return rules::may_submit(c);
  };
  EXPECT_FALSE(without([](FinetuneState& c) { c.ft_xborder_ok = false; }));
  EXPECT_FALSE(without([](FinetuneState& c) { c.ft_validation->ok = false; }));
  EXPECT_FALSE(without([](FinetuneState& c) { c.ft_validating = true; }));
  EXPECT_FALSE(without([](FinetuneState& c) { c.ft_submitting = true; }));
  EXPECT_FALSE(without([](FinetuneState& c) { c.ft_dl_job = "j"; }));
  EXPECT_FALSE(without([](FinetuneState& c) { c.ft_data_file.reset(); }));

  EXPECT_EQ(rules::cost_key(0), "finetune.cost_by_usage") << "no cap is sent, none is promised";
  EXPECT_EQ(rules::cost_key(1500), "finetune.cost_estimate");
  // The amount is in thousandths and is shown with two decimals: 1500 / 1000 gives "1.50" and 250
  // / 1000 gives "0.25".
  EXPECT_EQ(rules::cost_hours(1500), "1.50");
  EXPECT_EQ(rules::cost_hours(250), "0.25");

  EXPECT_EQ(rules::capability_label("Chat"), "微调");
  EXPECT_EQ(rules::capability_label("ocr"), "OCR");
  // Given in the reverse of the expected order, with an unknown capability first, so the sections
  // must be ordered by the rule and not by the input.
  const std::vector<app::FtRecipe> recipes{{.id = "x", .capability = "weird"},
                                           {.id = "c", .capability = "code"},
                                           {.id = "h", .capability = "chat"}};
  const auto sections = rules::recipe_sections(recipes);
  ASSERT_EQ(sections.sections.size(), 3u);
  EXPECT_EQ(sections.sections[0].capability, "chat");
  EXPECT_EQ(sections.sections[1].capability, "code");
  // The recipe with the capability "weird" is not lost: it lands in a last section whose
  // capability is empty.
  EXPECT_EQ(sections.sections[2].capability, "");
  // Capabilities without a recipe in the list; chat and code are absent because they have sections
  // above.
  EXPECT_EQ(sections.coming_soon,
            (std::vector<std::string>{"translate", "transcribe", "ocr", "search"}));

  // A known phase is more exact than the status and wins, so a queued job that is uploading says
  // so. An unknown phase falls back to the status, and no job at all reads as queued.
  EXPECT_EQ(rules::status_key(FtJob{"j", "queued", {}, "uploading"}), "finetune.phase.uploading");
  EXPECT_EQ(rules::status_key(FtJob{"j", "training", {}, "other"}), "finetune.status.training");
  EXPECT_EQ(rules::status_key(std::nullopt), "finetune.status.queued");
  // The separator appears only between two facts, so a missing one leaves no stray spaces.
  EXPECT_EQ(rules::facts_line({.eta_text = "1h"}), "⏱ 1h");
  EXPECT_EQ(rules::facts_line({.eta_text = "1h", .data_hint = "50"}), "⏱ 1h   📊 50");
  EXPECT_EQ(rules::facts_line({}), "");
}

// Default preferences marked as having no stored source, so each test starts from the same
// settings.
config::Loaded fresh() { return config::Loaded{config::DesktopPrefs{}, config::Source::Absent}; }

// Runs a whole Desktop against the engine double, which is steered by environment variables and
// records its calls in a log that the tests count. Work started through ops() finishes later, so
// tests poll the state with wait_until instead of reading results right after the call.
struct Finetune : ::testing::Test {
  std::unique_ptr<app::Desktop> d;
  std::filesystem::path dir = app_test::home() / "ft-data";
  void SetUp() override {
    // The double's file for job-1 sits in the test home and outlives a test, so it goes before the
    // Desktop exists; otherwise this test could begin with what an earlier one left.
    std::filesystem::remove(app_test::home() / ".orvalis" / "double-ft-status-job-1");
    std::filesystem::create_directories(dir);
    d = std::make_unique<app::Desktop>(fresh(), false);
    // Short periods keep the waits brief; they are set before a test starts its first poll or
    // download.
    ops().poll_period = std::chrono::milliseconds(30);
    ops().download_tick = std::chrono::milliseconds(30);
    // Settling comes before the clearing, so that calls made while the Desktop starts up do not
    // count among those a test checks.
    app_test::settle();
    app_test::clear_double_log();
  }
  void TearDown() override {
    // The Desktop goes first, while the variables and the data folder it may be using are still
    // there.
    d.reset();
    // The environment belongs to the process, so a variable left set would steer the double in the
    // next test as well. A test that sets a new one has to add it here.
    for (const char* v :
         {"ORVALIS_DOUBLE_FT_STATUS", "ORVALIS_DOUBLE_FT_DL_HANG", "ORVALIS_DOUBLE_DELAY_MS",
          "ORVALIS_DOUBLE_FT_DL_PACE_MS", "ORVALIS_DOUBLE_FT_JOB_ID", "ORVALIS_DOUBLE_FT_DL_FAIL",
          "ORVALIS_DOUBLE_FT_DL_PANIC", "ORVALIS_DOUBLE_FAIL", "ORVALIS_DOUBLE_STDERR"})
      serve::engine::set_env_var(v, std::nullopt);
    std::filesystem::remove_all(dir);
  }
  FinetuneOps& ops() { return d->get<FinetuneOps>(); }
  // Counts the merged data files of this process only: the process id in the prefix keeps out
  // those of test processes running at the same time.
  size_t merged_files() {
    // The name "x" does not matter; the call serves only to learn which folder temporary files go
    // to.
    const auto folder = serve::jobs::temp_path("x")->parent_path();
    const std::string prefix = "orvalis-finetune-data-" + std::to_string(::getpid()) + "-";
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      n += e.path().filename().string().starts_with(prefix);
    return n;
  }
  const FinetuneState& st() { return ops().state(); }
  std::string file(const std::string& name, const std::string& text) {
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the path is handed to the wizard.
    std::ofstream(dir / name) << text;
    return (dir / name).string();
  }
  // Recipe chosen, two files added, validation passed.
  void validated() {
    // The function returns void because the ASSERT macros of googletest need that.
    ops().ft_open();
    ASSERT_TRUE(app_test::wait_until([&] { return !st().ft_recipes.empty(); }));
    ops().ft_select_recipe("glossary");
    EXPECT_EQ(st().ft_step, FtStep::Detail);
    // The first file ends with a newline and the second does not, which is what the check of the
    // merged text below relies on.
    ops().ft_add_file("a.tsv", file("a.tsv", "甲\tA\n"));
    ops().ft_add_file("b.tsv", file("b.tsv", "乙\tB"));
    // The same path as the first file, so the list must stay at two entries.
    ops().ft_add_file("a.tsv", (dir / "a.tsv").string());
    EXPECT_EQ(st().ft_files.size(), 2u) << "a path is listed once";
    ops().ft_validate();
    // Set within the call itself, before the result is there; the result then arrives on its own
    // and is waited for.
    EXPECT_TRUE(st().ft_validating);
    ASSERT_TRUE(app_test::wait_until([&] { return st().ft_validation.has_value(); }));
    ASSERT_TRUE(st().ft_data_file);
    std::ifstream in(*st().ft_data_file);
    // The files are joined in the order they were added, and the newline missing from b.tsv is
    // supplied. Without one after each file, the last term of a file would run into the first term
    // of the next.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "甲\tA\n乙\tB\n");
  }
};

TEST_F(Finetune, consent_then_confirm_sends_the_create_argv_and_the_poll_reaches_done) {
  // The double answers successive status requests with these words in turn; "training:uploading"
  // carries a phase after the colon.
  serve::engine::set_env_var("ORVALIS_DOUBLE_FT_STATUS", "queued,training:uploading,done");
  validated();
  ops().ft_confirm_submit();
  EXPECT_FALSE(st().ft_submitting) << "nothing is sent before the consent";
  ops().ft_set_xborder(true);
  // A copy, because the file must be looked for after the job has ended, when the state may no
  // longer hold its path.
  const std::string data = *st().ft_data_file;
  ops().ft_confirm_submit();
  EXPECT_TRUE(st().ft_submitting);
  ASSERT_TRUE(app_test::wait_until([&] { return st().ft_step == FtStep::Done; }));
  EXPECT_EQ(st().ft_job->status, "done");
  EXPECT_FALSE(std::filesystem::exists(data)) << "the uploaded file is removed";
  std::optional<std::string> create;
  for (const auto& c : app_test::double_calls())
    if (c.starts_with("finetune create")) create = c;
  ASSERT_TRUE(create);
  // Only both ends of the call are compared, since the request id goes on after the process id
  // with a part the test cannot know.
  const std::string prefix =
      "finetune create glossary " + data + " --request-id desk-" + std::to_string(::getpid()) + "-";
  EXPECT_TRUE(create->starts_with(prefix)) << *create;
  EXPECT_TRUE(create->ends_with(" -y --accept-cross-border --confirmed-mc 1500")) << *create;
  size_t polls = 0;
  for (const auto& c : app_test::double_calls()) polls += c == "--json finetune status job-1";
  // One request for each of the three scripted answers: the loop asks nothing more once it has
  // read "done".
  EXPECT_EQ(polls, 3u);

  // Download: the percentage shows, then the wizard returns to the hub and the log is gone. The
  // percentage is only read while the tool runs: its three lines 1.5 s apart leave a stalled UI
  // thread (a loaded machine, ThreadSanitizer) seconds to look, where 150 ms were missed.
  serve::engine::set_env_var("ORVALIS_DOUBLE_FT_DL_PACE_MS", "1500");
  ops().ft_download("job-1");
  // The second press comes while the first download is still running and must change nothing; the
  // count of download calls at the end proves it.
  ops().ft_download("job-1");
  ASSERT_TRUE(app_test::wait_until([&] { return st().ft_dl_log.has_value(); }));
  // Copied while the download runs, since the path is needed after the download is over to see
  // that the file is gone.
  const std::string log = *st().ft_dl_log;
  ASSERT_TRUE(app_test::wait_until([&] { return st().ft_dl_pct && *st().ft_dl_pct > 0; }));
  // An empty ft_dl_job is the sign that the download has ended, so the checks after it see the
  // final state.
  ASSERT_TRUE(app_test::wait_until([&] { return !st().ft_dl_job; }));
  EXPECT_EQ(st().ft_step, FtStep::Hub);
  EXPECT_TRUE(st().ft_files.empty());
  EXPECT_FALSE(st().ft_error);
  EXPECT_FALSE(std::filesystem::exists(log));
  size_t downloads = 0;
  for (const auto& c : app_test::double_calls()) downloads += c == "finetune download job-1";
  EXPECT_EQ(downloads, 1u) << "pressing twice starts one job";
}

// A cancel while a status request is out: the late reply changes nothing, but the loop it ends
// reloads the tuned models once, as any end of the loop does.
TEST_F(Finetune, cancelling_during_a_status_request_drops_its_reply_and_reloads_the_models_once) {
  // A status that never ends the job, so the loop goes on asking until the test cancels.
  serve::engine::set_env_var("ORVALIS_DOUBLE_FT_STATUS", "training");
  validated();
  ops().ft_set_xborder(true);
  ops().ft_confirm_submit();
  ASSERT_TRUE(app_test::wait_until([&] { return st().ft_step == FtStep::Progress; }));
  const auto count = [](std::string_view call) {
    size_t n = 0;
    for (const auto& c : app_test::double_calls()) n += c == call;
    return n;
  };
  // The first request shows that the loop is running before the double is slowed down.
  ASSERT_TRUE(app_test::wait_until([&] { return count("--json finetune status job-1") >= 1; }));
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_MS", "1500");
  // Order matters here: with the delay set and the log cleared, the next status call to be logged
  // is one whose answer is held back for 1.5 s, so the cancel below falls between the request and
  // its reply.
  app_test::clear_double_log();
  ASSERT_TRUE(app_test::wait_until([&] { return count("--json finetune status job-1") == 1; }));
  ops().ft_cancel_job();
  // Checked without waiting: the cancel takes effect at once and does not depend on the reply
  // still to come.
  EXPECT_EQ(st().ft_step, FtStep::Hub);
  EXPECT_FALSE(st().ft_job);
  // The reload of the models marks the end of the loop, so only after it do the checks show what
  // the late reply did.
  ASSERT_TRUE(app_test::wait_until([&] { return count("--json finetune models") >= 1; }));
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_MS", std::nullopt);
  EXPECT_FALSE(st().ft_job) << "the late reply is dropped";
  EXPECT_EQ(st().ft_step, FtStep::Hub);
  // The one call is the request that was out when the job was cancelled.
  EXPECT_EQ(count("--json finetune status job-1"), 1u) << "the loop asks no more";
  EXPECT_EQ(count("--json finetune models"), 1u);
  EXPECT_EQ(count("finetune cancel job-1"), 1u);
}

TEST_F(Finetune, a_cancelled_download_leaves_no_log_and_no_error) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_FT_DL_HANG", "1");
  serve::engine::set_env_var("ORVALIS_DOUBLE_FT_DL_PACE_MS", "10");
  // A job of its own: its download log is named after the job, and the other download test may
  // run at the same time.
  ops().ft_download("job-2");
  // The double hangs once its progress is out, so at 42 percent the download is surely still
  // running when it is cancelled.
  ASSERT_TRUE(app_test::wait_until([&] { return st().ft_dl_pct == 42; }));
  const std::string log = *st().ft_dl_log;
  ops().ft_cancel_download();
  // No wait before these checks: the cancel itself clears the state, removes the log and frees the
  // slot.
  EXPECT_FALSE(st().ft_dl_job);
  EXPECT_FALSE(st().ft_dl_pct);
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_FALSE(ops().dl_slot.occupied());
  // Gives the end of the stopped download time to arrive, since that is what could still set an
  // error.
  app_test::settle();
  EXPECT_FALSE(st().ft_error);
}

// A failed download shows the log's last error as the engine's error reader finds it: a crash
// report's message even behind a backtrace longer than any tail of the log, the last error line
// otherwise, and the fixed text when the log is empty. The step stays, the log is gone.
TEST_F(Finetune, a_failed_download_shows_the_last_error_of_its_log) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_FT_DL_PACE_MS", "10");
  // A null value unsets the variable, so that no case inherits what the one before it set. This
  // differs from the empty text the silent case gives for the error output.
  const auto set = [](const char* name, const char* value) {
    serve::engine::set_env_var(name, value ? std::optional<std::string>(value) : std::nullopt);
  };
  const struct {
    const char* job;
    const char* fail;    // what the download's error says after its progress
    const char* frames;  // a crash report with this many backtrace frames
    bool silent;         // fails at once, writing nothing
    i18n::Message want;
  } cases[] = {
      {"job-fail-line", "disk quota exceeded", nullptr, false,
       i18n::Message::verbatim("disk quota exceeded")},
      {"job-fail-crash", "artifact checksum mismatch", "1500", false,
       i18n::Message::verbatim("artifact checksum mismatch")},
      {"job-fail-silent", nullptr, nullptr, true, i18n::Message::tr("finetune.err.download")},
  };
  for (const auto& c : cases) {
    set("ORVALIS_DOUBLE_FT_DL_FAIL", c.fail);
    set("ORVALIS_DOUBLE_FT_DL_PANIC", c.frames);
    set("ORVALIS_DOUBLE_FAIL", c.silent ? "finetune download" : nullptr);
    set("ORVALIS_DOUBLE_STDERR", c.silent ? "" : nullptr);
    // Sets the step directly, since no job was submitted here; the check below that the step is
    // still Done needs it as a starting point.
    app_test::edit(ops()).ft_step = FtStep::Done;
    ops().ft_download(c.job);
    ASSERT_TRUE(app_test::wait_until([&] { return !st().ft_dl_job; })) << c.job;
    EXPECT_EQ(st().ft_error, c.want) << c.job;
    EXPECT_EQ(st().ft_step, FtStep::Done) << c.job << ": the user may press download again";
    EXPECT_FALSE(st().ft_dl_pct);
    EXPECT_FALSE(st().ft_dl_log);
  }
  // The state no longer names the logs, so the folder is searched instead; the prefix covers the
  // ids of all three cases.
  const auto folder = serve::jobs::temp_path("x")->parent_path();
  for (const auto& e : std::filesystem::directory_iterator(folder))
    EXPECT_FALSE(e.path().filename().string().starts_with("orvalis-ft-download-job-fail"))
        << e.path() << " is left behind";
}

TEST_F(Finetune, changing_the_data_drops_the_validation_its_file_and_the_consent) {
  validated();
  ops().ft_set_xborder(true);
  // Copied because the removal below takes the path out of the state along with the validation.
  const std::string data = *st().ft_data_file;
  ops().ft_goto(FtStep::Detail);
  EXPECT_TRUE(st().ft_xborder_ok) << "the detail step keeps what is on screen";
  // The consent and the cost were given for the merged data, so taking out one file voids the
  // result, the merged file and the consent together.
  ops().ft_remove_terms_file(1);
  EXPECT_FALSE(st().ft_validation);
  EXPECT_FALSE(st().ft_xborder_ok);
  EXPECT_FALSE(std::filesystem::exists(data));
  // Only one file is left, so index 5 is out of range and must be ignored.
  ops().ft_remove_terms_file(5);
  EXPECT_EQ(st().ft_files.size(), 1u);

  // A result that arrives after the data changed is dropped with its file.
  ops().ft_validate();
  // Adding a file while the validation is running ends the wait at once, yet the run itself goes
  // on and its result comes later.
  ops().ft_add_file("c.tsv", file("c.tsv", "丙\tC\n"));
  EXPECT_FALSE(st().ft_validating);
  // The merged file goes only when the stale run reports back, hence the wait.
  EXPECT_TRUE(app_test::wait_until([&] { return merged_files() == 0; }))
      << "the stale result took its merged file with it";
  EXPECT_FALSE(st().ft_validation);

  ops().ft_goto(FtStep::Recipes);
  ops().ft_to_hub();
  EXPECT_TRUE(st().ft_files.empty());
  // The return to the hub has emptied the file list, so there is nothing to validate and the call
  // reports what is needed.
  ops().ft_validate();
  EXPECT_EQ(st().ft_error, i18n::Message::tr("finetune.err.need_recipe_terms"));
}

TEST_F(Finetune, a_job_id_unfit_for_the_engine_fails_the_submission) {
  // The job id becomes an argument of later calls such as finetune status and finetune download,
  // where one with leading dashes would read as an option.
  serve::engine::set_env_var("ORVALIS_DOUBLE_FT_JOB_ID", "--delete-all");
  validated();
  ops().ft_set_xborder(true);
  ops().ft_confirm_submit();
  // Waits for the submission to end and not for a step, because on this path the wizard stays on
  // Detail.
  ASSERT_TRUE(app_test::wait_until([&] { return !st().ft_submitting; }));
  EXPECT_EQ(st().ft_error, i18n::Message::tr("finetune.err.bad_job_id"));
  EXPECT_FALSE(st().ft_job);
  EXPECT_EQ(st().ft_step, FtStep::Detail);
}

// Jobs the engine names with a long id, in ASCII or in a script of three bytes a character, go
// from the submission through the status polls to a finished download like any other: the
// download's log has a name the system allows, and it is gone afterwards.
TEST_F(Finetune, a_job_with_a_long_id_in_either_script_is_followed_and_downloaded) {
  std::string cjk;
  // 200 characters of three bytes make 600 bytes, against 300 for the ASCII id, so neither fits
  // whole into a file name of 255 bytes.
  for (int i = 0; i < 200; ++i) cjk += "微";
  for (const std::string& job : {"job-" + std::string(296, 'j'), cjk}) {
    SCOPED_TRACE(job.size());
    serve::engine::set_env_var("ORVALIS_DOUBLE_FT_JOB_ID", job);
    serve::engine::set_env_var("ORVALIS_DOUBLE_FT_STATUS", "queued,training:uploading,done");
    serve::engine::set_env_var("ORVALIS_DOUBLE_FT_DL_PACE_MS", "20");
    // The second round can start from the beginning because a finished download returns the wizard
    // to the hub with an empty file list.
    validated();
    ops().ft_set_xborder(true);
    ops().ft_confirm_submit();
    // Also ends on an error, so that a refused id fails at once with its message and not by
    // running out of time.
    ASSERT_TRUE(app_test::wait_until(
        [&] { return st().ft_step == FtStep::Done || st().ft_error.has_value(); }));
    ASSERT_EQ(st().ft_step, FtStep::Done) << (st().ft_error ? st().ft_error->to_text() : "");
    ASSERT_TRUE(st().ft_job);
    EXPECT_EQ(st().ft_job->id, job);

    ops().ft_download(job);
    // A download that fails early may end without showing a log, so the end of the job stops the
    // wait too.
    ASSERT_TRUE(app_test::wait_until([&] { return st().ft_dl_log || !st().ft_dl_job; }));
    ASSERT_TRUE(st().ft_dl_log) << (st().ft_error ? st().ft_error->to_text() : "");
    const std::filesystem::path log = *st().ft_dl_log;
    // 255 bytes is the usual limit for one file name. The size counts bytes and not characters,
    // which is what matters for the second id.
    EXPECT_LE(log.filename().string().size(), 255u);
    EXPECT_EQ(log.parent_path(), serve::jobs::temp_path("x")->parent_path());
    ASSERT_TRUE(app_test::wait_until([&] { return !st().ft_dl_job; }));
    EXPECT_FALSE(st().ft_error) << st().ft_error->to_text();
    EXPECT_EQ(st().ft_step, FtStep::Hub);
    EXPECT_FALSE(std::filesystem::exists(log));
    size_t downloads = 0;
    // The log's name may be shortened, but the engine must still get the id in full.
    for (const auto& c : app_test::double_calls()) downloads += c == "finetune download " + job;
    EXPECT_EQ(downloads, 1u);
  }
}

// Run on a tuned model of a capability makes it that capability's model and opens its page; a
// model of no capability is only loaded into the engine server.
TEST_F(Finetune, running_a_tuned_model_follows_its_category) {
  data::finetune::FtModel tuned;
  tuned.id = "ft-run-1";
  tuned.name = "My glossary";
  tuned.category = "translate";
  tuned.installed = true;
  tuned.path = (dir / "ft-run-1.gguf").string();
  // Put straight into the state, so the test needs no training or download first.
  app_test::edit(ops()).ft_models = {tuned};
  // Makes sure the page really changes below.
  ASSERT_NE(d->page(), nav::Page::Translate);

  ops().ft_run_model(tuned.path, "translate");
  EXPECT_EQ(d->page(), nav::Page::Translate);
  const auto& selection = d->get<app::SelectionOps>();
  // The page opens at once, while the switch of the model goes on in the background; the setting
  // and the load are checked only when it is over.
  ASSERT_TRUE(app_test::wait_until([&] { return !selection.state().switch_pending; }));
  EXPECT_FALSE(selection.state().switch_error);
  EXPECT_EQ(d->get<app::SettingsOps>().state().record.model_overrides.at("translate"), tuned.path);
  const auto loads = [](const std::string& model) {
    return std::ranges::count(app_test::double_calls(), "serve load " + model);
  };
  EXPECT_EQ(loads(tuned.path), 1);

  d->navigate(nav::Page::Finetune);
  // Clears the load of the first model, so the log holds only what the second run does.
  app_test::clear_double_log();
  ops().ft_run_model("/models/ft-other.gguf", "no-such-capability");
  EXPECT_EQ(d->page(), nav::Page::Finetune) << "no page of its own to open";
  ASSERT_TRUE(app_test::wait_until([&] { return loads("/models/ft-other.gguf") == 1; }));
  // Without a capability there is no model setting to switch, only the load.
  EXPECT_FALSE(selection.state().switch_pending);
}

}  // namespace
