// Image and image-to-SVG rounds against the engine double: the exact argument list and standard
// input, progress, the stored result, a result followed by a failed exit, the terms refusal and
// the rerun with consent, a stop, a tool that ignores SIGTERM, and no round file left behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/gen/runner.h"
#include "app/image/ops.h"
#include "app/notice/ops.h"
#include "app_env.h"
#include "prefs/config.h"
#include "serve/gen_jobs.h"
#include "serve/jobs.h"
#include "serve/notice.h"
#include "serve/runners.h"
#include "texts/i18n.h"

namespace image_run_test {

namespace {

using namespace vestral_desktop;
using app::ImageOps;
using app_test::edit;
namespace fs = std::filesystem;

// SetUp and TearDown both clear these, since the environment belongs to the whole process and a
// leftover switch would change the next test's round. A test that sets another switch must add it
// here.
const char* const SWITCHES[] = {"ORVALIS_DOUBLE_IMAGE_NOTICE", "ORVALIS_DOUBLE_IGNORE_TERM",
                                "ORVALIS_DOUBLE_JOB_EXIT", "ORVALIS_DOUBLE_JOB_PACE_MS",
                                "ORVALIS_DOUBLE_JOB_SCRIPT"};

// `stdin_text` stays empty when the log line has no string under "stdin", which is different from
// an empty input; the SVG test relies on that to show that nothing was piped in.
struct Invocation {
  std::vector<std::string> argv;
  std::optional<std::string> stdin_text;
};

// The image rounds the double ran, in order.
std::vector<Invocation> image_rounds() {
  std::vector<Invocation> out;
  std::ifstream in(app_test::double_log());
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, a line that does not parse gives a discarded value. That is not an
    // object, so the next check skips it instead of ending the test.
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("argv")) continue;
    auto argv = j["argv"].get<std::vector<std::string>>();
    // The logged arguments leave out the program's name: in `--json image -` index 0 is the global
    // flag and index 1 the subcommand.
    if (argv.size() < 2 || argv[1] != "image") continue;
    Invocation i{std::move(argv), std::nullopt};
    if (j.contains("stdin") && j["stdin"].is_string()) i.stdin_text = j["stdin"].get<std::string>();
    out.push_back(std::move(i));
  }
  return out;
}

// Whether a round's files are gone (other test processes may run rounds of their own meanwhile).
bool files_gone(const fs::path& log) {
  return !fs::exists(log) && !fs::exists(serve::jobs_gen::input_path_of(log));
}

// Each test builds its own Desktop, so no round state carries over. `d` must stay declared above
// `ops`, because the reference is bound through it while the fixture is being constructed.
struct ImageRun : ::testing::Test {
  std::unique_ptr<app::Desktop> d = std::make_unique<app::Desktop>(
      config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
  ImageOps& ops = d->get<ImageOps>();

  void SetUp() override {
    i18n::EN = true;
    notice::reset_for_tests();
    for (const char* v : SWITCHES) serve::engine::set_env_var(v, std::nullopt);
    catalog({"image", std::nullopt});
    app_test::clear_double_log();
  }
  // A test may end with its round still running, as the SVG one does. It is stopped first, then
  // pending work is settled, and only then are the switches and the notice state put back.
  void TearDown() override {
    if (ops.state().job.running) ops.cancel_image();
    app_test::settle();
    for (const char* v : SWITCHES) serve::engine::set_env_var(v, std::nullopt);
    notice::reset_for_tests();
  }
  // Makes one model both the whole catalog and the whole installed list, so it is the only one a
  // round can use. A mode value such as "to-svg" gives "vec-1"; without one it is "pixo-2". SetUp
  // installs the plain image model and a test can call this again to swap it.
  void catalog(std::pair<std::string, std::optional<std::string>> mode) {
    data::CatalogModel m;
    m.id = mode.second ? "vec-1" : "pixo-2";
    m.category = mode.first;
    m.accepts_reference = true;
    m.image_mode = mode.second;
    auto& c = edit(d->get<app::CatalogOps>());
    c.installed_ids = {m.id};
    c.models = {m};
  }
  void prompt(const char* text) { d->input("input-image-prompt")->set_text(text); }
  // Waits for the round to end and its files to go; the round is registered (its log recorded)
  // at least a tick before it can end, so polling sees the log path.
  bool ended() {
    // Keeps the last path seen, because the state no longer holds one after the round has ended.
    // If no path was ever seen the result is false, so a round that never registered cannot pass
    // as ended.
    std::optional<fs::path> log;
    const bool done = app_test::wait_until([&] {
      if (ops.state().job.round_path) log = ops.state().job.round_path;
      return !ops.state().job.running;
    });
    return done && log && app_test::wait_until([&] { return files_gone(*log); });
  }
  // Writes just the eight-byte PNG signature, with no picture data behind it. The temporary stream
  // closes at the end of its statement, so the file is complete when the path is returned.
  fs::path picture(const char* name) {
    const fs::path p = app_test::home() / name;
    std::ofstream(p, std::ios::binary) << "\x89PNG\r\n\x1a\n";
    return p;
  }
};

}  // namespace

TEST_F(ImageRun, image_round_sends_size_reference_and_prompt_and_keeps_the_result) {
  const fs::path cat = picture("cat.png");
  ops.apply_reference_pick(cat);
  ops.pick_size(1);
  // The spaces and the newline around the text must be gone by the time it reaches the tool:
  // standard input is compared with "a cat on a sofa".
  prompt("  a cat on a sofa \n");
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", "400");
  ops.start_image();
  ASSERT_TRUE(ops.state().job.running);
  // A step read while the round runs stays in the view after it ends, so a slow poll still sees it.
  ASSERT_TRUE(app_test::wait_until([&] { return ops.state().job.view.step.has_value(); }))
      << "progress shows while the round runs";
  ASSERT_TRUE(ended());

  const auto rounds = image_rounds();
  ASSERT_EQ(rounds.size(), 1u);
  // The prompt itself is not among the arguments; "-" stands in its place and the text goes
  // through standard input. Size index 1 shows up here as 1344x768 and again in `done_dims`.
  EXPECT_EQ(rounds[0].argv, (std::vector<std::string>{"--json", "image", "-", "--size", "1344x768",
                                                      "--image", cat.string()}));
  EXPECT_EQ(rounds[0].stdin_text, "a cat on a sofa");
  const auto& s = ops.state();
  ASSERT_TRUE(s.done);
  EXPECT_TRUE(fs::exists(s.done->path));
  EXPECT_EQ(s.done_dims, (app::Dims{1344, 768}));
  EXPECT_FALSE(s.job.outcome);
  EXPECT_FALSE(s.job.round_path);
  EXPECT_FALSE(s.last_svg);
}

TEST_F(ImageRun, empty_prompt_starts_nothing) {
  // Spaces alone count as no prompt. The log is checked as well as the flag, so a tool that was
  // launched and then forgotten would be noticed.
  prompt("   ");
  ops.start_image();
  EXPECT_FALSE(ops.state().job.running);
  EXPECT_TRUE(image_rounds().empty());
}

TEST_F(ImageRun, a_result_followed_by_a_failed_exit_is_a_failure) {
  // The exit status outranks a result already read: with status 1 `done` must stay empty and the
  // outcome must be a failure.
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_EXIT", "1");
  prompt("a cat");
  ops.start_image();
  ASSERT_TRUE(ended());
  EXPECT_FALSE(ops.state().done);
  ASSERT_TRUE(ops.state().job.outcome);
  EXPECT_EQ(*ops.state().job.outcome,
            app::Outcome{app::outcome::Failed{i18n::Message::tr("cap.image.err_unknown")}});
}

// A bad byte in the tool's standard error must not turn a finished round into a failure.
TEST_F(ImageRun, a_bad_byte_on_standard_error_keeps_the_result) {
  // The script replaces the double's usual output. The bytes FF and FE never occur in valid UTF-8,
  // so strict decoding of standard error would fail on them. The "done" line names a file that
  // already exists.
  const fs::path script = app_test::home() / "image-script.txt";
  const fs::path out = picture("made.png");
  std::ofstream(script) << "!err warn \xff\xfe\n"
                        << R"({"type":"done","path":")" << out.string() << "\"}\n";
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_SCRIPT", script.string());
  prompt("a cat");
  ops.start_image();
  ASSERT_TRUE(ended());
  ASSERT_TRUE(ops.state().done);
  EXPECT_EQ(ops.state().done->path, out.string());
  EXPECT_FALSE(ops.state().job.outcome);
}

TEST_F(ImageRun, terms_refusal_prompts_then_reruns_with_consent_last) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_IMAGE_NOTICE", "1");
  prompt("a cat");
  ops.start_image();
  ASSERT_TRUE(ended());
  const auto& prompt_state = d->get<app::NoticeOps>().state().prompt;
  ASSERT_TRUE(prompt_state);
  EXPECT_EQ(prompt_state->generation, app::GenKind::Image);
  EXPECT_EQ(prompt_state->notice.title, "Before you generate");
  // The refused round also ends with an outcome of its own, next to the prompt; the rerun has to
  // clear it.
  EXPECT_TRUE(ops.state().job.outcome);
  EXPECT_FALSE(ops.state().done);

  d->get<app::NoticeOps>().agree();
  ASSERT_TRUE(ops.state().job.running) << "agreeing starts the round again";
  ASSERT_TRUE(ended());
  const auto rounds = image_rounds();
  ASSERT_EQ(rounds.size(), 2u);
  EXPECT_EQ(rounds[0].argv, (std::vector<std::string>{"--json", "image", "-"}));
  // Consent is given for the rerun only, as one more argument at the end; the first round must go
  // out without it. The prompt is not entered again between the two.
  EXPECT_EQ(rounds[1].argv, (std::vector<std::string>{"--json", "image", "-", "--accept-notice"}));
  EXPECT_TRUE(ops.state().done);
  EXPECT_FALSE(ops.state().job.outcome);
}

TEST_F(ImageRun, stop_reads_as_stopped_at_once_and_leaves_no_files) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", "2000");
  prompt("a cat");
  ops.start_image();
  ASSERT_TRUE(app_test::wait_until([&] { return ops.state().job.round_path.has_value(); }));
  // Copied before the stop, since the path in the state may not outlive it and the files are
  // checked afterwards.
  const fs::path log = *ops.state().job.round_path;
  ASSERT_TRUE(fs::exists(log));
  ops.cancel_image();
  // Read without any waiting: the stop itself sets the outcome and clears the running flag, while
  // the process and its files are dealt with later.
  EXPECT_EQ(ops.state().job.outcome, app::Outcome{app::outcome::Stopped{}});
  EXPECT_FALSE(ops.state().job.running);
  EXPECT_TRUE(app_test::wait_until([&] { return files_gone(log); }));
  app_test::settle();
  EXPECT_FALSE(ops.state().done) << "the stopped round's late end is dropped";
}

namespace {

// Whether process `pid` ignores SIGTERM, as its status in /proc reads.
bool ignores_sigterm(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("SigIgn:", 0) == 0)
      return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
  return false;
}

}  // namespace

TEST_F(ImageRun, a_tool_that_ignores_sigterm_is_killed_after_about_ten_seconds) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_IGNORE_TERM", "1");
  // Thirty seconds is well past the upper bound below, so the tool cannot finish by itself and
  // pass for a killed one.
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", "30000");
  prompt("a cat");
  ops.start_image();
  ASSERT_TRUE(app_test::wait_until([&] { return ops.state().job.round_path.has_value(); }));
  // The stop's own leftovers, ended here so the time can be measured.
  app::GenLeftovers left = edit(ops).job.stop();
  ASSERT_TRUE(left.child);
  const pid_t pid = left.child->pid();
  // The tool has started and turned the signal away.
  ASSERT_TRUE(app_test::wait_until([pid] { return ignores_sigterm(pid); }));
  QElapsedTimer t;
  t.start();
  // The call blocks until the child is dealt with, so the timer around it measures the whole grace
  // period. The bounds leave one second below ten and three above for a busy machine.
  app::gen_job::terminate(std::move(*left.child));
  const qint64 ms = t.elapsed();
  EXPECT_GE(ms, 9000) << "the tool had its ten seconds";
  EXPECT_LE(ms, 13000);
  // Signal 0 delivers nothing and only asks whether the pid exists. A zombie still counts as
  // existing, so a failure here shows that the child was reaped too.
  EXPECT_NE(::kill(pid, 0), 0) << "the process is gone";
  // The stop handed over the files together with the child, so whoever takes the leftovers has to
  // delete them as well.
  serve::jobs_gen::remove_round_files(*left.round_path);
  EXPECT_TRUE(files_gone(*left.round_path));
}

TEST_F(ImageRun, svg_round_from_a_drop_reads_the_preview_size) {
  catalog({"image", "to-svg"});
  ASSERT_TRUE(ops.image_svg_mode());
  // No picture has been chosen yet: the start must only set the error key and launch nothing.
  ops.start_svg();
  EXPECT_EQ(ops.state().svg_err, "cap.svg.need_image");
  EXPECT_TRUE(image_rounds().empty());

  const fs::path notes = app_test::home() / "notes.txt";
  std::ofstream(notes) << "x";
  const fs::path pic = picture("logo.png");
  // The text file comes first on purpose: the drop has to pass over it and take the picture, which
  // also clears the earlier error.
  const std::vector<fs::path> dropped{notes, pic};
  ops.drop_svg_input(dropped);
  EXPECT_EQ(ops.state().svg_input, pic);
  EXPECT_FALSE(ops.state().svg_err);
  ops.start_svg();
  ASSERT_TRUE(ops.state().last_svg);
  ASSERT_TRUE(ended());
  const auto rounds = image_rounds();
  ASSERT_EQ(rounds.size(), 1u);
  // Here the path is joined to its flag as a single argument and the model is named. There is no
  // "-", and so no standard input either.
  EXPECT_EQ(rounds[0].argv, (std::vector<std::string>{"--json", "image", "--model", "vec-1",
                                                      "--from=" + pic.string()}));
  EXPECT_FALSE(rounds[0].stdin_text);
  ASSERT_TRUE(ops.state().done);
  EXPECT_TRUE(ops.state().done->path.ends_with(".svg"));
  // No size was asked for in this round, so these numbers come from the result's preview.
  EXPECT_EQ(ops.state().done_dims, (app::Dims{50, 37}));

  // A drop while a round runs changes nothing.
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", "2000");
  // The slow second round is still running when the drop arrives, and TearDown stops it.
  ops.start_svg();
  const std::vector<fs::path> other{picture("other.png")};
  ops.drop_svg_input(other);
  EXPECT_EQ(ops.state().svg_input, pic);
}

}  // namespace image_run_test
