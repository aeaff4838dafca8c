/*
 * Checks the knowledge base commands from reply text up to whole jobs. The parsers and the line
 * reader run on literal text, without a process. The short commands run against the engine double
 * and return either a value or a message for the user. An index job is followed through files
 * instead: the spawn returns a log path, the progress file's path is derived from it, and both are
 * read while the job runs or after it ends. The double records its runs in order, so the entries
 * are matched to the calls by position.
 */
#include "serve/kb_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jobs_fixture.h"
#include "texts/i18n.h"

using namespace serve::engine::kb;
using data::kb::KbEntry;
using data::kb::KbIndexProgress;
using Args = std::vector<std::string>;

namespace {

// Builds a message from a key with no arguments, so the tests compare messages by key instead of
// by translated wording.
i18n::Message message_of(const char* key) { return i18n::Message::tr(key); }

}  // namespace

TEST(KbListReply, entries_are_read_leniently_and_bad_replies_fail) {
  // The id decides whether an entry is kept: text, a float such as 3.0, a value too large for a
  // signed 64-bit integer (2^64 - 1 here) and a non-object are skipped. Other fields of the wrong
  // type fall back to empty, zero or false, so 2.5 chunks reads as 0, while negative integers are
  // kept. Three of the seven items remain.
  const auto list = parse_kb_list(R"({"kbs": [
      {"id": 1, "folder": "/a", "status": "ready", "embedModel": "e1", "chunks": 5, "interrupted": true},
      {"id": "2", "folder": "/text-id"},
      {"id": 3.0, "folder": "/float-id"},
      {"id": 18446744073709551615, "folder": "/too-big"},
      {"id": -4, "folder": 7, "status": null, "chunks": -12},
      {"id": 5, "chunks": 2.5, "interrupted": "yes"},
      "not an object"]})");
  ASSERT_TRUE(list) << list.error();
  const std::vector<KbEntry> want = {
      {"/a", "ready", "e1", 1, 5, true},
      {"", "", "", -4, -12, false},
      {"", "", "", 5, 0, false},
  };
  EXPECT_EQ(*list, want);

  struct Bad {
    std::optional<std::string_view> reply;
    const char* key;
  };
  // A bad entry costs only itself, but a reply whose "kbs" is absent or not an array fails as a
  // whole. No reply at all gets a different message from one that cannot be read.
  for (const auto& [reply, key] :
       std::vector<Bad>{{std::nullopt, "serve.err.unreachable_plain"},
                        {"not json", "serve.err.bad_response"},
                        {R"({"kbs": {}})", "serve.err.bad_response"},
                        {R"({"other": []})", "serve.err.bad_response"}}) {
    const auto got = parse_kb_list(reply);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), message_of(key)) << reply.value_or("(none)");
  }
}

// The digest run's output stream: lines cut by the reads, one far longer than a read, and an
// unterminated last one each come once and whole.
TEST(KbReadLines, lines_come_whole_whatever_the_reads) {
  const std::string long_line(300 * 1024, 'x');
  // The expected list below follows from this text: an empty line is still delivered, the "\r"
  // before a newline stays part of the line, and the last line counts without a newline. The long
  // line is 307,200 bytes.
  const std::string text = "a\n\n" + long_line + "\nb\r\nlast";
  const auto path = std::filesystem::temp_directory_path() /
                    ("orvalis-kb-lines-" + std::to_string(::getpid()) + ".txt");
  // The stream is a temporary that closes at the end of this statement, so the text is in the file
  // before it is opened for reading.
  std::ofstream(path, std::ios::binary) << text;
  dessaro_core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::vector<std::string> lines;
  // The view is copied into a string inside the callback, so the collected lines do not depend on
  // the reader's buffer.
  serve::engine::kb::read_lines(fd, [&](std::string_view line) { lines.emplace_back(line); });
  std::filesystem::remove(path);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "", long_line, "b\r", "last"}));
}

TEST(KbEstimateReply, only_the_first_estimate_counts) {
  struct Case {
    std::optional<std::string_view> reply;
    std::optional<KbEstimate> want;
    const char* error_key;
  };
  // A field that cannot be read becomes zero or false without failing the estimate: 1.5 gives 0,
  // and 9223372036854775808 is one past the largest signed 64-bit value, so it gives 0 too, while
  // -3 is kept. An empty array has no first estimate and is a bad response.
  const std::vector<Case> cases = {
      {R"({"estimates": [{"est_chunks": 10, "est_seconds": 4, "warn": true}, {"est_chunks": 99}]})",
       KbEstimate{10, 4, true}, nullptr},
      {R"({"estimates": [{"est_chunks": 1.5, "est_seconds": -3, "warn": "no"}]})",
       KbEstimate{0, -3, false}, nullptr},
      {R"({"estimates": [{"est_chunks": 9223372036854775808}]})", KbEstimate{0, 0, false}, nullptr},
      {R"({"estimates": []})", std::nullopt, "serve.err.bad_response"},
      {R"({"estimates": {}})", std::nullopt, "serve.err.bad_response"},
      {"{", std::nullopt, "serve.err.bad_response"},
      {std::nullopt, std::nullopt, "serve.err.unreachable_plain"},
  };
  for (const auto& c : cases) {
    const auto got = parse_kb_estimate(c.reply);
    if (c.want) {
      ASSERT_TRUE(got) << *c.reply;
      EXPECT_EQ(*got, *c.want) << *c.reply;
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), message_of(c.error_key));
    }
  }
}

using KbCommandsTest = JobsTest;

TEST_F(KbCommandsTest, list_estimate_and_removal_run_the_short_commands) {
  const auto fixtures = home_.path() / "fixtures";
  // The file is named after the command it answers for. There is none for the estimate, so that
  // call gets the double's built-in reply, the 120 and 30 below.
  home_.write("fixtures/kb-list.json",
              R"({"kbs": [{"id": 7, "folder": "/docs", "status": "indexing"}]})");
  ::setenv("ORVALIS_DOUBLE_FIXTURES", fixtures.c_str(), 1);
  const auto list = kb_list();
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<KbEntry>{{"/docs", "indexing", "", 7, 0, false}}));
  const auto estimate = kb_estimate(-7);
  ASSERT_TRUE(estimate);
  EXPECT_EQ(*estimate, (KbEstimate{120, 30, false}));
  EXPECT_TRUE(kb_rm(12));

  const auto lines = invocations();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["argv"], (Args{"kb", "list", "--json"}));
  // A negative id goes through as a plain argument, before the flag.
  EXPECT_EQ(lines[1]["argv"], (Args{"--json", "kb", "index", "-7", "--estimate"}));
  EXPECT_EQ(lines[2]["argv"], (Args{"kb", "rm", "12"}));
  // These commands are waited for and so carry no parent process id, unlike the index jobs below.
  for (const auto& l : lines) EXPECT_TRUE(l["env"]["KELVARN_PARENT_PID"].is_null());
}

TEST_F(KbCommandsTest, failures_give_the_unreachable_text_or_the_engines_message) {
  ::setenv("ORVALIS_DOUBLE_FAIL", "kb", 1);
  ::setenv("ORVALIS_DOUBLE_STDERR", "Error: knowledge base 12 is busy", 1);
  // The list and the estimate show the general text even though the engine gave a reason. Removal
  // and the digest list pass that reason on, without its "Error: " prefix.
  EXPECT_EQ(kb_list().error(), message_of("serve.err.unreachable_plain"));
  EXPECT_EQ(kb_estimate(1).error(), message_of("serve.err.unreachable_plain"));
  EXPECT_EQ(kb_rm(12).error().to_text(), "knowledge base 12 is busy");
  // This reader accepts whatever it is given, so the error below can only come from the failed
  // command.
  auto never = [](std::string_view) -> std::optional<int> { return 1; };
  EXPECT_EQ(kb_digest_list(12, "m", never).error().to_text(), "knowledge base 12 is busy");
}

TEST_F(KbCommandsTest, digest_list_goes_through_the_viewers_reader) {
  std::string seen;
  // An empty result from the reader means it could not make sense of the reply, which
  // kb_digest_list turns into the bad response message.
  auto reader = [&](std::string_view text) -> std::optional<std::vector<std::string>> {
    seen = std::string(text);
    if (text.find("\"result\"") == std::string_view::npos) return std::nullopt;
    return std::vector<std::string>{"one digest"};
  };
  const auto list = kb_digest_list(3, "digest-model", reader);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, std::vector<std::string>{"one digest"});
  EXPECT_EQ(seen.front(), '{');
  EXPECT_NE(seen.back(), '\n');  // trimmed
  EXPECT_EQ(invocations().at(0)["argv"],
            (Args{"kb", "digest", "3", "--list", "--model", "digest-model", "--json"}));

  // This reply is valid JSON but lacks "result", so the command succeeds and it is the reader that
  // refuses.
  home_.write("fixtures/kb-digest.json", R"({"type": "progress"})");
  ::setenv("ORVALIS_DOUBLE_FIXTURES", (home_.path() / "fixtures").c_str(), 1);
  EXPECT_EQ(kb_digest_list(3, "digest-model", reader).error(),
            message_of("serve.err.bad_response"));
}

TEST_F(KbCommandsTest, search_arguments_and_a_reply_read_whatever_the_status) {
  struct Seen {
    bool success;
    std::string out, err;
  };
  // Hands back what it was given and never fails, so the checks below see exactly what kb_search
  // passed on, and an error must come from kb_search itself.
  auto parse = [](bool success, std::string_view out,
                  std::string_view err) -> std::expected<Seen, i18n::Message> {
    return Seen{success, std::string(out), std::string(err)};
  };
  auto all = serve::jobs::kb_search("two words -k", 8, std::nullopt, parse);
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->success);
  EXPECT_NE(all->out.find("\"hits\""), std::string::npos);

  home_.write("fixtures/kb-search.json",
              R"({"error": {"code": "kb_updating", "message": "busy"}})");
  ::setenv("ORVALIS_DOUBLE_FIXTURES", (home_.path() / "fixtures").c_str(), 1);
  ::setenv("ORVALIS_DOUBLE_QUERY_EXIT", "2", 1);
  ::setenv("ORVALIS_DOUBLE_QUERY_STDERR", "warning: index is being rebuilt\n", 1);
  auto one = serve::jobs::kb_search("q", 8, 12, parse);
  ASSERT_TRUE(one);
  // A status of 2 does not discard the reply: the caller's parser still gets both streams and can
  // tell an index being updated from other failures.
  EXPECT_FALSE(one->success);
  EXPECT_EQ(one->out, R"({"error": {"code": "kb_updating", "message": "busy"}})");
  EXPECT_EQ(one->err, "warning: index is being rebuilt\n");

  const auto lines = invocations();
  ASSERT_EQ(lines.size(), 2u);
  // The query stays one argument although it contains a space and "-k". Without a knowledge base
  // id there is no "--kb" at all.
  EXPECT_EQ(lines[0]["argv"], (Args{"--json", "kb", "search", "two words -k", "-k", "8"}));
  EXPECT_EQ(lines[1]["argv"], (Args{"--json", "kb", "search", "q", "-k", "8", "--kb", "12"}));
  for (const auto& l : lines) EXPECT_TRUE(l["env"]["KELVARN_PARENT_PID"].is_null());

  // With no tool to start there is nothing to parse. Since the parser would have returned a value,
  // the error shows it was not consulted.
  hide_tool();
  const auto unstartable = serve::jobs::kb_search("q", 8, std::nullopt, parse);
  ASSERT_FALSE(unstartable);
  EXPECT_EQ(unstartable.error(), i18n::Message::tr("serve.err.unreachable_plain"));
}

TEST_F(KbCommandsTest,
       index_job_splits_progress_from_diagnostics_and_is_followed_through_its_files) {
  // The last two progress lines cannot be used: one has a float count, 3.0, and the "!half" one
  // breaks off in the middle, as a line does while it is being written. The newest usable line is
  // the second, which gives the 2 of 4 files, 20 of 40 bytes and 9 seconds expected below.
  script(
      "{\"type\":\"progress\",\"files_done\":1,\"files_total\":4}\n"
      "!err 2026-01-01T00:00:00Z INFO scanning\n"
      "{\"type\":\"progress\",\"files_done\":2,\"files_total\":4,\"bytes_done\":20,"
      "\"bytes_total\":40,\"eta_seconds\":9}\n"
      "{\"type\":\"progress\",\"files_done\":3.0,\"files_total\":4}\n"
      "!half {\"type\":\"progress\",\"files_done\":3,\"files_t");
  auto job = kb_index_spawn(42, {"--accept-notice"});
  ASSERT_TRUE(job) << job.error().message();
  EXPECT_EQ(exit_code(job->child), 0);
  EXPECT_EQ(job->log, private_dir() / ("orvalis-kb-index-42-" + pid_text() + ".log"));
  EXPECT_EQ(progress_path_of(job->log),
            private_dir() / ("orvalis-kb-index-42-" + pid_text() + ".progress.jsonl"));
  EXPECT_EQ(mode_of(progress_path_of(job->log)), 0600u);

  const auto lines = invocations();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["argv"], (Args{"kb", "index", "42", "-y", "--json", "--accept-notice"}));
  EXPECT_EQ(lines[0]["env"]["KELVARN_PARENT_PID"], pid_text());
  EXPECT_EQ(lines[0]["env"]["KELVARN_NOTICE_CLIENT"], "desktop");

  // Standard error goes to the log and standard output to the progress file, so neither reader has
  // to filter out the other's lines.
  EXPECT_EQ(read(job->log), "2026-01-01T00:00:00Z INFO scanning\n");
  EXPECT_EQ(IndexProgress(job->log).read(), (KbIndexProgress{2, 4, 20, 40, 9}));

  kb_index_remove_logs(job->log);
  EXPECT_EQ(private_files(), std::vector<std::string>{});
  // A missing file reads as no progress, which is different from progress at zero.
  EXPECT_EQ(IndexProgress(job->log).read(), std::nullopt);
  kb_index_remove_logs(job->log);  // nothing left to remove: no failure
}

TEST_F(KbCommandsTest, a_failed_index_job_reports_its_cleaned_error) {
  // Of these lines only the "Error:" one is meant for the user. The log line before it and the
  // backtrace hint after it are left out, and the prefix is removed.
  script(
      "{\"type\":\"progress\",\"files_done\":1,\"files_total\":4}\n"
      "!err 2026-01-01T00:00:00Z INFO scanning\n"
      "!err Error: embedding model missing\n"
      "!err note: run with `RUST_BACKTRACE=1` environment variable to display a backtrace\n");
  ::setenv("ORVALIS_DOUBLE_JOB_EXIT", "1", 1);
  auto job = kb_index_spawn(5, {});
  ASSERT_TRUE(job);
  EXPECT_EQ(exit_code(job->child), 1);
  EXPECT_EQ(invocations().at(0)["argv"], (Args{"kb", "index", "5", "-y", "--json"}));
  EXPECT_EQ(read_index_error(job->log), "embedding model missing");
  // A log that does not exist gives no error text and is not itself a failure.
  EXPECT_EQ(read_index_error(private_dir() / "orvalis-kb-index-99.log"), std::nullopt);
}

TEST_F(KbCommandsTest, an_index_job_that_cannot_start_leaves_neither_file) {
  hide_tool();
  EXPECT_FALSE(kb_index_spawn(3, {}));
  // Neither the log nor the progress file may remain, as no job exists that would ever write to
  // them or clean them up.
  EXPECT_EQ(private_files(), std::vector<std::string>{});
}

TEST_F(KbCommandsTest, progress_is_readable_while_the_job_still_runs) {
  // With 150 ms of pacing the lines arrive apart, which leaves time to catch the job before its
  // third one.
  script(
      "{\"type\":\"progress\",\"files_done\":1,\"files_total\":3}\n"
      "{\"type\":\"progress\",\"files_done\":2,\"files_total\":3}\n"
      "{\"type\":\"progress\",\"files_done\":3,\"files_total\":3}\n");
  ::setenv("ORVALIS_DOUBLE_JOB_PACE_MS", "150", 1);
  auto job = kb_index_spawn(8, {});
  ASSERT_TRUE(job);
  IndexProgress progress(job->log);
  std::optional<KbIndexProgress> first;
  // Waits at most about five seconds, 500 rounds of 10 ms, for the first usable line.
  for (int i = 0; i < 500 && !first; ++i) {
    first = progress.read();
    if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(first);
  // Together with the next check this shows that the count was read during the run and not from a
  // finished file.
  EXPECT_LT(first->files_done, 3u);
  EXPECT_FALSE(job->child.try_wait().value().has_value()) << "the job ended before it was polled";
  EXPECT_EQ(exit_code(job->child), 0);
  // The same reader object picks up the newer line after the job ends. Byte counts missing from
  // the line read as 0, while a missing remaining time stays empty.
  EXPECT_EQ(progress.read(), (KbIndexProgress{3, 3, 0, 0, std::nullopt}));
}
