/*
 * Runs generation rounds against a double of the tool and checks what they send and leave behind:
 * arguments, standard input, environment and private files. A round that starts goes one way:
 * gen_spawn makes the log and starts the child, the test waits for the exit code, and then it
 * reads the log and the recorded invocations. The input file's path is derived from the log's, so
 * the log path is enough to clean up a round. Plan queries, at the end, run to completion and hand
 * their output straight back.
 */
#include "serve/gen_jobs.h"

#include <chrono>

#include "jobs_fixture.h"
#include "texts/i18n.h"

using namespace serve::jobs_gen;
using Args = std::vector<std::string>;

using GenJobsTest = JobsTest;

TEST_F(GenJobsTest, an_image_round_with_a_prompt_feeds_it_on_standard_input) {
  // Uses the unit of the stamp in the log name, so that readings taken before and after the round
  // bracket it.
  const auto ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const auto before = ms();
  auto job = gen_spawn("image", {"--model", "img-model", "--size", "512x512"}, "a cat, 一只猫", 7,
                       {"--accept-notice=lic@2"});
  ASSERT_TRUE(job) << job.error().message();
  // The exit code is known once the child has ended; the log and the recorded invocation are
  // complete from then on.
  EXPECT_EQ(exit_code(job->child), 0);
  EXPECT_EQ(job->log.parent_path(), private_dir());
  const auto after = ms();
  // "orvalis-image-<ms at the start>-7-<pid>.log"
  const std::string name = job->log.filename().string();
  const std::string tail = "-7-" + pid_text() + ".log";
  ASSERT_EQ(name.rfind("orvalis-image-", 0), 0u) << name;
  ASSERT_TRUE(name.ends_with(tail)) << name;
  // 14 is the length of "orvalis-image-"; what stands between it and the tail is the stamp. The
  // two ASSERTs above keep a name of another shape from reaching the conversion.
  const long long stamp = std::stoll(name.substr(14, name.size() - 14 - tail.size()));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(mode_of(job->log), 0600u);
  EXPECT_NE(read(job->log).find(R"("type":"done")"), std::string::npos);

  const auto lines = invocations();
  ASSERT_EQ(lines.size(), 1u);
  // The "-" takes the place of the prompt, whose text shows up in the standard input below and not
  // among the arguments. The notice flag comes after the caller's own arguments.
  EXPECT_EQ(lines[0]["argv"], (Args{"--json", "image", "-", "--model", "img-model", "--size",
                                    "512x512", "--accept-notice=lic@2"}));
  EXPECT_EQ(lines[0]["stdin"], "a cat, 一只猫");
  EXPECT_EQ(lines[0]["env"]["KELVARN_PARENT_PID"], pid_text());
  EXPECT_EQ(lines[0]["env"]["KELVARN_NOTICE_CLIENT"], "desktop");
}

TEST_F(GenJobsTest, an_svg_round_without_input_has_its_input_closed) {
  // Without a prompt there is no "-" argument and the double records no standard input.
  auto job = gen_spawn("image", {"--svg", "/pics/in.png"}, std::nullopt, 8, {});
  ASSERT_TRUE(job);
  EXPECT_EQ(exit_code(job->child), 0);
  const auto lines = invocations();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["argv"], (Args{"--json", "image", "--svg", "/pics/in.png"}));
  EXPECT_FALSE(lines[0].contains("stdin"));
  EXPECT_EQ(lines[0]["env"]["KELVARN_NOTICE_CLIENT"], "desktop");
}

TEST_F(GenJobsTest, one_log_takes_both_streams_and_a_half_written_last_line_stays_as_written) {
  // In the script "!err " sends a line to standard error and "!half " writes one without its line
  // feed; neither marker reaches the log.
  script(
      "{\"type\":\"progress\",\"step\":1}\n!err 2026-01-01T00:00:00Z WARN slow\n"
      "!half {\"type\":\"progress\",\"st");
  auto job = gen_spawn("image", {}, std::nullopt, 1, {});
  ASSERT_TRUE(job);
  exit_code(job->child);
  EXPECT_EQ(read(job->log),
            "{\"type\":\"progress\",\"step\":1}\n2026-01-01T00:00:00Z WARN slow\n"
            "{\"type\":\"progress\",\"st");
}

TEST_F(GenJobsTest, a_private_input_is_written_beside_the_log_and_removed_with_the_round) {
  // The caller gives an option and a text. gen_spawn picks the path, writes the text there and
  // puts the option and path between the caller's arguments and the notice flags.
  auto job = gen_spawn("image", {"--model", "ocr"}, std::nullopt, 3, {"--accept-notice"},
                       PrivateInput{"--prompt-file", "secret prompt"});
  ASSERT_TRUE(job);
  exit_code(job->child);
  const auto input = input_path_of(job->log);
  EXPECT_EQ(input.filename().string(), job->log.stem().string() + ".in.txt");
  EXPECT_EQ(read(input), "secret prompt");
  EXPECT_EQ(mode_of(input), 0600u);
  EXPECT_EQ(invocations().at(0)["argv"], (Args{"--json", "image", "--model", "ocr", "--prompt-file",
                                               input.string(), "--accept-notice"}));
  remove_round_files(job->log);
  EXPECT_EQ(private_files(), std::vector<std::string>{});
}

TEST_F(GenJobsTest, a_round_that_cannot_start_leaves_no_file) {
  hide_tool();
  // With a prompt and a private input both given, a failed start must still leave the folder
  // empty.
  EXPECT_FALSE(gen_spawn("image", {}, "prompt", 1, {}, PrivateInput{"--in", "text"}));
  EXPECT_EQ(private_files(), std::vector<std::string>{});
}

TEST_F(GenJobsTest, a_kind_cannot_move_the_log_out_of_the_private_folder) {
  auto job = gen_spawn("../../image", {}, std::nullopt, 2, {});
  ASSERT_TRUE(job);
  exit_code(job->child);
  EXPECT_EQ(job->log.parent_path(), private_dir());
  // The slashes are dropped and the dots stay, so "../../image" becomes "....image" in the name,
  // while the argument below is passed on unchanged.
  EXPECT_EQ(job->log.filename().string().rfind("orvalis-....image-", 0), 0u) << job->log;
  EXPECT_EQ(invocations().at(0)["argv"], (Args{"--json", "../../image"}));
}

TEST_F(GenJobsTest, write_private_never_replaces_a_file_and_never_follows_a_link) {
  const auto dir = private_dir();
  ASSERT_TRUE(write_private(dir / "a.in.txt", "hello"));
  EXPECT_EQ(read(dir / "a.in.txt"), "hello");
  EXPECT_EQ(mode_of(dir / "a.in.txt"), 0600u);

  // The refusal must leave the first text whole, so the file can't be emptied before the check.
  const auto again = write_private(dir / "a.in.txt", "other");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), std::errc::file_exists);
  EXPECT_EQ(read(dir / "a.in.txt"), "hello");

  const auto target = home_.write("target.txt", "keep");
  std::filesystem::create_symlink(target, dir / "link.in.txt");
  EXPECT_FALSE(write_private(dir / "link.in.txt", "over"));
  EXPECT_EQ(read(target), "keep");
}

TEST_F(GenJobsTest, removing_a_round_without_an_input_file_removes_the_log) {
  const auto log = private_dir() / "orvalis-image-1-1.log";
  // The fixture writes below its home folder, hence the relative path.
  home_.write(std::filesystem::relative(log, home_.path()), "{}\n");
  remove_round_files(log);
  EXPECT_FALSE(std::filesystem::exists(log));
  // Removing a round that is already gone must do no harm.
  remove_round_files(log);
}

TEST_F(GenJobsTest, plan_queries_hand_both_outputs_to_the_reader_whatever_the_status) {
  // Gets both outputs and decides alone what counts as a plan; its result is what the plan call
  // returns.
  auto reader = [](std::string_view out,
                   std::string_view err) -> std::expected<std::string, std::string> {
    if (out.empty()) return std::unexpected("no plan: " + std::string(err));
    return std::string(out);
  };
  const auto music = serve::jobs::music_plan(reader);
  ASSERT_TRUE(music);
  EXPECT_NE(music->find("\"choices\""), std::string::npos);

  home_.write("fixtures/video-plan.json", R"({"type": "error", "message": "not enough memory"})");
  ::setenv("ORVALIS_DOUBLE_FIXTURES", (home_.path() / "fixtures").c_str(), 1);
  ::setenv("ORVALIS_DOUBLE_QUERY_EXIT", "1", 1);
  ::setenv("ORVALIS_DOUBLE_QUERY_STDERR", "Error: plan failed", 1);
  // The tool exits with 1, yet its standard output still reaches the reader, so an error record
  // can be shown.
  EXPECT_EQ(serve::jobs::video_plan(reader).value(),
            R"({"type": "error", "message": "not enough memory"})");
  // A failing exit status is a result with success false; the error side is for a run that timed
  // out or could not start.
  auto run = serve::jobs::plan_run("video");
  ASSERT_TRUE(run);
  EXPECT_FALSE(run->success);
  EXPECT_EQ(run->err, "Error: plan failed");

  const auto lines = invocations();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["argv"], (Args{"--json", "music", "--plan"}));
  EXPECT_EQ(lines[1]["argv"], (Args{"--json", "video", "--plan"}));
  for (const auto& l : lines) EXPECT_TRUE(l["env"]["KELVARN_PARENT_PID"].is_null());

  // A query that never answers ends at its limit with the words of the interface language.
  ::setenv("ORVALIS_DOUBLE_STALL", "music --plan", 1);
  for (const bool en : {false, true}) {
    i18n::EN = en;
    const auto stalled = serve::jobs::plan_run("music", std::chrono::milliseconds(300));
    // The double stalls, so the 300 ms limit is what ends the query.
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error(), i18n::tr("serve.err.timed_out"));
  }
  // The language is shared by the whole process and would carry over into later tests.
  i18n::EN = false;
  ::unsetenv("ORVALIS_DOUBLE_STALL");

  hide_tool();
  const auto unstartable = serve::jobs::music_plan(reader);
  ASSERT_FALSE(unstartable);
  // The system's own words come back without the reader's "no plan: " prefix, so the reader was
  // not asked.
  EXPECT_EQ(unstartable.error(),
            std::make_error_code(std::errc::no_such_file_or_directory).message());
}
