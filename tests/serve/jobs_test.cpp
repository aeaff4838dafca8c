/*
 * Checks how ids and names become bounded file names, how a job's log files are opened, and how
 * the spawn functions start the tool with the right arguments, environment, input and logs. A
 * typical spawn test steers the engine double through environment variables, spawns, waits for the
 * child, then compares the recorded invocation and the log text. The wait comes first because the
 * child may still be writing until it has ended. The environment belongs to the whole test
 * process, so a script or PATH set early in a test holds for the later spawns in it too.
 */
#include "serve/jobs.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "jobs_fixture.h"
#include "serve/config_calls.h"
#include "support/fd_io.h"
#include "support/text.h"

using namespace serve::jobs;
using nlohmann::json;
using Args = std::vector<std::string>;

TEST(SafeName, keeps_only_ascii_letters_digits_dash_dot_and_underscore) {
  // Characters outside the kept set are dropped, not replaced, so different ids can reduce to the
  // same name, and an id made up of dropped characters gives an empty one. Dots are kept while
  // slashes go: the path in the last case shrinks to one word with four leading dots.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"org/model:q4", "orgmodelq4"},
      {"/:@ ", ""},
      {"Qwen2.5-7B_instruct", "Qwen2.5-7B_instruct"},
      {"模型-x", "-x"},
      {"../../etc/passwd", "....etcpasswd"},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(safe_name(id), want) << id;
}

// Ids from the engine name files: whatever their length or script, the name stays within the
// 255 bytes a file name may have, keeps a readable start, never leaves the folder, and two ids
// never share a file, however alike.
TEST(IdStem, names_stay_bounded_readable_inside_the_folder_and_apart) {
  std::string cjk;
  for (int i = 0; i < 200; ++i) cjk += "模";
  // 300 bytes in all, so the id alone is already over the 255 a file name may have.
  const std::string long_a = "job-" + std::string(296, 'a');
  struct Case {
    std::string id;
    std::string starts;  // the readable start kept
    bool digest;         // a digest of the whole id follows it
  };
  // The readable part is cut at 64 bytes, on a character boundary: a 22nd three-byte character
  // would end at byte 66, so the cut falls at 63. A digest follows when the id was shortened or
  // lost a character, so "a/b" gives "ab" plus a digest and cannot collide with a real "ab". In
  // the last case the two invalid bytes are dropped, and "bad" with 61 letters fills the 64.
  const std::vector<Case> cases = {
      {"job-1", "job-1", false},
      {"微调-任务-7", "微调-任务-7", false},
      {long_a, long_a.substr(0, 64), true},
      {cjk, cjk.substr(0, 63), true},  // 21 whole characters of three bytes
      {"../../etc/passwd", "....etcpasswd", true},
      {"a/b", "ab", true},
      {"..", "..", false},
      {"bad\xff\xfe" + std::string(100, 'z'), "bad" + std::string(61, 'z'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string stem = id_stem(c.id);
    EXPECT_TRUE(stem.starts_with(c.starts)) << stem;
    // The digest part takes 17 bytes, so the longest stem here is 64 + 17 = 81 bytes; "a/b" gives
    // 2 + 17 = 19.
    EXPECT_EQ(stem.size(), c.starts.size() + (c.digest ? 17 : 0)) << stem;
    EXPECT_EQ(stem.find('/'), std::string::npos);
    EXPECT_TRUE(dessaro_core::text::valid_utf8(stem)) << "no character is cut";
    // The stem is used inside a larger name, between a prefix and the process tag, which is why a
    // bare ".." may pass through id_stem unchanged.
    const std::string name = "orvalis-ft-download-" + stem + process_tag() + ".log";
    EXPECT_LE(name.size(), 255u);
    // A path equals its own file name only when it holds no separator, so this fails if the stem
    // could lead into another folder.
    EXPECT_EQ(std::filesystem::path(name).filename(), std::filesystem::path(name));
  }
  // Alike but for their ends, or but for what is dropped: apart all the same.
  for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
           {long_a + "1", long_a + "2"},
           {cjk + "甲", cjk + "乙"},
           {"a/b", "a:b"},
           {"ab", "a/b"},
       })
    EXPECT_NE(id_stem(a), id_stem(b)) << a << " / " << b;
  // A model's or backend's reduced name is bounded the same way.
  EXPECT_EQ(bounded_stem("orgmodel", "org/model"), "orgmodel");
  // The reduced name is "org" and 300 letters, 303 bytes, and is cut to 64. The "1" and "2" added
  // below lie past the cut, so the names can differ only through the digest, which has to come
  // from the second argument or from the uncut name.
  const std::string model = "org/" + std::string(300, 'm');
  EXPECT_EQ(bounded_stem(safe_name(model), model).size(), 64u + 17u);
  EXPECT_NE(bounded_stem(safe_name(model + "1"), model + "1"),
            bounded_stem(safe_name(model + "2"), model + "2"));
}

using NdjsonLogTest = JobsTest;

TEST_F(NdjsonLogTest, both_handles_append_to_one_new_private_file_in_write_order) {
  // Text already at the path must not survive: the comparison below covers the whole file, so a
  // log that was merely appended to would fail.
  const auto path = home_.write("tmp/job.log", "stale line from an earlier run\n");
  auto handles = ndjson_log(path);
  ASSERT_TRUE(handles) << handles.error().message();
  // The writes alternate between the handles on purpose. If each handle kept its own position and
  // did not append, "err 1" would land on top of "out 1" instead of after it.
  ASSERT_TRUE(dessaro_core::fd_io::write_all(handles->out.get(), "out 1\n"));
  ASSERT_TRUE(dessaro_core::fd_io::write_all(handles->err.get(), "err 1\n"));
  ASSERT_TRUE(dessaro_core::fd_io::write_all(handles->out.get(), "out 2\n"));
  EXPECT_EQ(read(path), "out 1\nerr 1\nout 2\n");
  EXPECT_EQ(mode_of(path), 0600u);
}

// If the log were opened through the link, its lines would land in the target file. The link
// itself has to be gone afterwards, with a regular file in its place.
TEST_F(NdjsonLogTest, a_link_at_the_path_is_replaced_and_its_target_left_alone) {
  const auto target = home_.write("precious.txt", "keep me\n");
  const auto path = home_.path() / "tmp" / "job.log";
  std::filesystem::create_symlink(target, path);
  auto handles = ndjson_log(path);
  ASSERT_TRUE(handles);
  ASSERT_TRUE(dessaro_core::fd_io::write_all(handles->out.get(), "new\n"));
  EXPECT_EQ(read(target), "keep me\n");
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(read(path), "new\n");
}

TEST_F(NdjsonLogTest, a_folder_that_cannot_hold_it_is_an_error) {
  EXPECT_FALSE(ndjson_log(home_.path() / "no-such-folder" / "job.log"));
}

using SpawnTest = JobsTest;

TEST_F(SpawnTest, download_arguments_environment_and_log) {
  struct Case {
    bool yes;
    std::optional<std::string> volume;
    Args consent;
    Args want;
  };
  // The order of the arguments is part of the check: consent arguments come straight after the
  // model, then "--to" with the volume, then "-y". A missing volume or a false yes adds nothing,
  // not even an empty argument.
  const std::vector<Case> cases = {
      {false, std::nullopt, {}, {"--json", "download", "org/model:q4"}},
      {true, std::nullopt, {}, {"--json", "download", "org/model:q4", "-y"}},
      {true,
       "vol-a",
       {"--accept-notice=lic@1,lic@2"},
       {"--json", "download", "org/model:q4", "--accept-notice=lic@1,lic@2", "--to", "vol-a",
        "-y"}},
      {false,
       "vol-b",
       {"--accept-notice"},
       {"--json", "download", "org/model:q4", "--accept-notice", "--to", "vol-b"}},
  };
  for (const auto& c : cases) {
    // The double's record grows with each run, so it is cleared before each case; otherwise the
    // count of one below would fail from the second case on.
    std::filesystem::remove(log_path());
    auto job = download_spawn("org/model:q4", c.yes, c.volume, c.consent);
    ASSERT_TRUE(job) << job.error().message();
    EXPECT_EQ(exit_code(job->child), 0);
    // The log name is built from the reduced model name and this process's id, so "org/model:q4"
    // appears as "orgmodelq4".
    EXPECT_EQ(job->log, private_dir() /
                            ("orvalis-download-orgmodelq4-" + std::to_string(::getpid()) + ".log"));
    const auto lines = invocations();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["argv"], c.want);
    EXPECT_EQ(lines[0]["env"]["KELVARN_PARENT_PID"], pid_text());
    EXPECT_EQ(lines[0]["env"]["KELVARN_NOTICE_CLIENT"], "desktop");
    EXPECT_NE(read(job->log).find(R"("type":"placement")"), std::string::npos);
    EXPECT_EQ(mode_of(job->log), 0600u);
  }
}

// The log path depends on the model and the process id, not on the run, so both jobs use the same
// path. The second must start a fresh file, or a reader would take the first job's lines for its
// own.
TEST_F(SpawnTest, a_second_download_of_the_model_starts_with_an_empty_log) {
  script(R"({"type":"progress","percent":5})"
         "\n");
  auto first = download_spawn("m", true, std::nullopt, {});
  ASSERT_TRUE(first);
  // Waiting here makes sure the first job has finished writing before its log is replaced.
  exit_code(first->child);
  script(R"({"type":"result","status":"ok"})"
         "\n");
  auto second = download_spawn("m", true, std::nullopt, {});
  ASSERT_TRUE(second);
  exit_code(second->child);
  EXPECT_EQ(first->log, second->log);
  EXPECT_EQ(read(second->log), "{\"type\":\"result\",\"status\":\"ok\"}\n");
}

TEST_F(SpawnTest, a_single_log_holds_output_and_error_lines_in_the_order_written) {
  // A script line starting with "!err " is written to standard error without that prefix. The two
  // streams alternate here, so the expected text holds only if both reach the same file in order.
  script(
      "{\"type\":\"progress\",\"percent\":1}\n!err warming up\n"
      "{\"type\":\"progress\",\"percent\":2}\n!err Error: out of space\n"
      "{\"type\":\"error\",\"code\":\"disk_full\"}\n");
  ::setenv("ORVALIS_DOUBLE_JOB_PACE_MS", "5", 1);
  ::setenv("ORVALIS_DOUBLE_JOB_EXIT", "3", 1);
  auto job = download_spawn("m", true, std::nullopt, {});
  ASSERT_TRUE(job);
  // A job that ends with a failure status is still a successful spawn; the status, 3 here, comes
  // from waiting for the child.
  EXPECT_EQ(exit_code(job->child), 3);
  EXPECT_EQ(read(job->log),
            "{\"type\":\"progress\",\"percent\":1}\nwarming up\n"
            "{\"type\":\"progress\",\"percent\":2}\nError: out of space\n"
            "{\"type\":\"error\",\"code\":\"disk_full\"}\n");
}

TEST_F(SpawnTest, backend_download_carries_no_notice_client_and_no_consent) {
  auto job = backends_download_spawn("cuda/12:x");
  ASSERT_TRUE(job);
  EXPECT_EQ(exit_code(job->child), 0);
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(job->log, private_dir() / ("orvalis-backend-cuda12x-" + pid + ".log"));
  // Backend names are reduced further than safe_name does: dash, dot and underscore go as well, so
  // "cuda-12.4 x_" becomes "cuda124x".
  auto dotted = backends_download_spawn("cuda-12.4 x_");
  ASSERT_TRUE(dotted);
  EXPECT_EQ(exit_code(dotted->child), 0);
  EXPECT_EQ(dotted->log, private_dir() / ("orvalis-backend-cuda124x-" + pid + ".log"))
      << "only letters and digits of the name";
  const auto lines = invocations();
  // The record is not cleared between the two spawns, and the first child was waited for before
  // the second began, so entry 0 belongs to "cuda/12:x".
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["argv"], (Args{"--json", "backends", "download", "cuda/12:x", "-y"}));
  EXPECT_EQ(lines[0]["env"]["KELVARN_PARENT_PID"], pid_text());
  EXPECT_TRUE(lines[0]["env"]["KELVARN_NOTICE_CLIENT"].is_null());
}

TEST_F(SpawnTest, speech_synthesis_feeds_its_text_and_splits_its_logs) {
  struct Case {
    std::optional<std::string> voice, language;
    Args tail;
  };
  // Voice and language are independent: one that is not set leaves out both its flag and its
  // value, and voice comes first when both are given.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, {}},
      {"alto", std::nullopt, {"--voice", "alto"}},
      {std::nullopt, "zh", {"--language", "zh"}},
      {"alto", "en", {"--voice", "alto", "--language", "en"}},
  };
  script("{\"type\":\"progress\",\"stage\":\"run\"}\n!err 2026-01-01T00:00:00Z INFO loading\n");
  int n = 0;
  for (const auto& c : cases) {
    std::filesystem::remove(log_path());
    // The counter gives each case its own logs and output file, so no case can pass on text left
    // by the one before.
    const std::string stem = "orvalis-tts-1700000000000-" + std::to_string(++n);
    const LogPair logs{private_dir() / (stem + ".out.log"), private_dir() / (stem + ".err.log")};
    const auto output = private_dir() / (stem + ".wav");
    auto child = tts_spawn("tts-model", "你好, world", c.voice, c.language, output, logs);
    ASSERT_TRUE(child);
    // The spawn takes care of the input itself, so the caller gets no pipe to write to or close.
    EXPECT_FALSE(child->stdin_pipe().valid());
    EXPECT_EQ(exit_code(*child), 0);
    const auto lines = invocations();
    ASSERT_EQ(lines.size(), 1u);
    Args want{"--json", "run", "tts-model", "-o", output.string()};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(lines[0]["argv"], want);
    // The text travels on standard input and is absent from the arguments, which are compared in
    // full above.
    EXPECT_EQ(lines[0]["stdin"], "你好, world");
    EXPECT_EQ(lines[0]["env"]["KELVARN_PARENT_PID"], pid_text());
    EXPECT_TRUE(lines[0]["env"]["KELVARN_NOTICE_CLIENT"].is_null());
    EXPECT_EQ(read(logs.out), "{\"type\":\"progress\",\"stage\":\"run\"}\n");
    EXPECT_EQ(read(logs.err), "2026-01-01T00:00:00Z INFO loading\n");
    EXPECT_EQ(mode_of(logs.out), 0600u);
    EXPECT_EQ(mode_of(logs.err), 0600u);
  }
}

TEST_F(SpawnTest, a_synthesis_child_that_exits_before_reading_does_not_fail_the_spawn) {
  // A tool that never reads its input; the text is larger than a pipe can buffer. SIGPIPE stays
  // at its default here, so a raised signal would end this test.
  ::signal(SIGPIPE, SIG_DFL);
  const auto bin = home_.path() / "quick-bin";
  // PATH is pointed at this script's folder, so the lookup finds it in place of the double. It
  // exits at once, leaving the writer with a pipe nobody reads.
  home_.write("quick-bin/orvalis", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(bin / "orvalis", std::filesystem::perms::owner_all);
  ::setenv("PATH", bin.c_str(), 1);
  const LogPair logs{private_dir() / "orvalis-tts-1-1.out.log",
                     private_dir() / "orvalis-tts-1-1.err.log"};
  // 1 << 20 is 1,048,576 bytes, while a Linux pipe holds 65,536 by default, so the write cannot
  // finish before the child is gone. That broken pipe must not turn into a failed spawn.
  auto child = tts_spawn("m", std::string(1 << 20, 'x'), std::nullopt, std::nullopt,
                         private_dir() / "orvalis-tts-1-1.wav", logs);
  ASSERT_TRUE(child);
  EXPECT_EQ(exit_code(*child), 0);
}

TEST_F(SpawnTest, duplex_input_stays_open_until_the_feature_closes_it) {
  const LogPair logs{private_dir() / "orvalis-duplex-1-1.out.log",
                     private_dir() / "orvalis-duplex-1-1.err.log"};
  auto child = duplex_spawn("duplex-model", logs);
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->stdin_pipe().valid());
  // Past its opening lines the double paces level lines only while it finds its input open.
  bool pacing = false;
  // Polls for up to 2000 rounds of 5 ms, about ten seconds plus the time the reads take, and stops
  // as soon as a level line shows up.
  for (int i = 0; i < 2000 && !(pacing = read(logs.out).find(R"("mic":0.05)") != std::string::npos);
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(pacing) << read(logs.out);
  // There are two layers to the result: the outer one says whether the check itself worked, the
  // inner one holds a status once the child has ended. An empty inner value means it is still
  // running.
  auto running = child->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value()) << "the double ended before its input was closed";
  ASSERT_TRUE(dessaro_core::fd_io::write_all(child->stdin_pipe().get(), "end\n"));
  // Closing the pipe gives the child its end of input. It has to come before the wait, or the test
  // and the child could wait for each other.
  child->stdin_pipe().reset();
  EXPECT_EQ(exit_code(*child), 0);
  const auto lines = invocations();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["argv"], (Args{"--json", "run", "duplex-model", "--mic"}));
  EXPECT_EQ(lines[0]["stdin"], "end\n");
  EXPECT_EQ(lines[0]["env"]["KELVARN_PARENT_PID"], pid_text());
  EXPECT_TRUE(lines[0]["env"]["KELVARN_NOTICE_CLIENT"].is_null());
}

TEST_F(SpawnTest, decision_request_reaches_the_child_and_the_child_keeps_no_input) {
  const LogPair logs{private_dir() / "orvalis-decision-1-1.out.log",
                     private_dir() / "orvalis-decision-1-1.err.log"};
  const std::string request = R"({"question":"which?","options":["a","b"]})";
  auto child = decision_spawn("decide-model", request, logs);
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->stdin_pipe().valid());
  EXPECT_EQ(exit_code(*child), 0);
  const auto lines = invocations();
  ASSERT_EQ(lines.size(), 1u);
  // The "-" stands where a file name could, and the request arrives on standard input, as the next
  // check confirms.
  EXPECT_EQ(lines[0]["argv"], (Args{"--json", "run", "decide-model", "--request", "-"}));
  EXPECT_EQ(lines[0]["stdin"], request);
  EXPECT_EQ(lines[0]["env"]["KELVARN_PARENT_PID"], pid_text());
  EXPECT_TRUE(lines[0]["env"]["KELVARN_NOTICE_CLIENT"].is_null());
  // The reply reached the job's own standard-output log.
  EXPECT_NE(read(logs.out).find(R"("answers")"), std::string::npos);
}

TEST_F(SpawnTest, decision_spawn_returns_while_a_slow_child_has_not_read_its_request) {
  // A tool that does not read for a long time and a request larger than a pipe holds: written on
  // the calling thread, the spawn would not return until the child read it.
  const auto bin = home_.path() / "slow-bin";
  // The exec replaces the shell with the sleep, so the kill below hits the sleeping process itself
  // and leaves no orphan. The full path is needed because PATH is about to hold just this folder.
  home_.write("slow-bin/orvalis", "#!/bin/sh\nexec /bin/sleep 30\n");
  std::filesystem::permissions(bin / "orvalis", std::filesystem::perms::owner_all);
  ::setenv("PATH", bin.c_str(), 1);
  const LogPair logs{private_dir() / "orvalis-decision-2-1.out.log",
                     private_dir() / "orvalis-decision-2-1.err.log"};
  auto child = decision_spawn("m", std::string(1 << 20, 'r'), logs);
  ASSERT_TRUE(child);
  // The child being alive here shows that the spawn returned without waiting for the megabyte to
  // be read.
  EXPECT_FALSE(child->try_wait().value().has_value());
  child->kill();  // the writer then meets a closed pipe and ends
  EXPECT_TRUE(child->wait());
}

TEST_F(SpawnTest, dna_passes_the_callers_arguments_unchanged) {
  const auto dir = home_.path() / ".orvalis" / "tmp" / "dna";
  std::filesystem::create_directories(dir);
  const LogPair logs{dir / "orvalis-dna-1-1.out.log", dir / "orvalis-dna-1-1.err.log"};
  // "two words" has to arrive as one argument, which shows that no shell splits the list. The
  // leading "--json" is the caller's too; the spawn adds nothing.
  const Args args{
      "--json",      "dna", "generate", "--input", (dir / "orvalis-dna-1-1.fa").string(),
      "--max-bases", "600", "two words"};
  auto child = dna_spawn(args, logs);
  ASSERT_TRUE(child);
  EXPECT_EQ(exit_code(*child), 0);
  const auto lines = invocations();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["argv"], args);
  EXPECT_FALSE(lines[0].contains("stdin"));
  EXPECT_EQ(lines[0]["env"]["KELVARN_PARENT_PID"], pid_text());
  EXPECT_NE(read(logs.out).find(R"("type":"result")"), std::string::npos);
}

TEST_F(SpawnTest, a_job_whose_tool_cannot_start_leaves_no_file_behind) {
  hide_tool();
  const LogPair logs{private_dir() / "p.out.log", private_dir() / "p.err.log"};
  // The log paths given here are all usable, so what fails is starting the tool. The folder must
  // still be empty at the end, including the logs a spawn names itself.
  EXPECT_FALSE(download_spawn("m", true, "vol", {"--accept-notice"}));
  EXPECT_FALSE(backends_download_spawn("cuda"));
  EXPECT_FALSE(tts_spawn("m", "text", std::nullopt, std::nullopt, private_dir() / "p.wav", logs));
  EXPECT_FALSE(duplex_spawn("m", logs));
  EXPECT_FALSE(decision_spawn("m", "{}", logs));
  EXPECT_FALSE(dna_spawn({"--json", "dna"}, logs));
  EXPECT_EQ(private_files(), std::vector<std::string>{});
}

TEST_F(SpawnTest, a_log_that_cannot_be_created_starts_no_process) {
  const auto missing = home_.path() / "gone";
  // Standard output's log could be created and only the error log's folder is missing, so the
  // first file must not be left behind. The dna_spawn call below swaps the two, with the output
  // log as the one that fails.
  const LogPair bad_err{private_dir() / "q.out.log", missing / "q.err.log"};
  auto child = duplex_spawn("m", bad_err);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(std::filesystem::exists(bad_err.out));
  EXPECT_FALSE(dna_spawn({"--json", "dna"}, {missing / "r.out.log", private_dir() / "r.err.log"}));
  EXPECT_EQ(invocations().size(), 0u);
  EXPECT_EQ(private_files(), std::vector<std::string>{});
}

TEST_F(SpawnTest, a_failed_download_leaves_its_error_envelope_as_the_last_log_line) {
  ::setenv("ORVALIS_DOUBLE_JOB_ERROR", "notice_required", 1);
  auto job = download_spawn("m", true, std::nullopt, {});
  ASSERT_TRUE(job);
  EXPECT_EQ(exit_code(job->child), 1);
  const std::string log = read(job->log);
  ASSERT_FALSE(log.empty());
  // Skips the final newline and looks back for the one before it. For "a\nb\n" the size is 4, the
  // search starts at 2 and finds index 1, so the last line starts at 2. With no earlier newline,
  // npos + 1 wraps to 0 and the whole log counts as the last line.
  const auto last_start = log.rfind('\n', log.size() - 2) + 1;
  EXPECT_EQ(download_events::envelope_code(std::string_view(log).substr(last_start)),
            "notice_required");
  EXPECT_NE(log.find(R"({"code":"notice_required","message":)"), std::string::npos);
  // Both streams share this log, so the plain error text is there too, at the start of a line of
  // its own and ahead of the envelope.
  EXPECT_NE(log.find("\nError: the double failed this job"), std::string::npos);
}
