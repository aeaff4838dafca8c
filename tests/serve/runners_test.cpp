#include "serve/runners.h"

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>

#include "engine_double_fixture.h"
#include "serve/engine.h"
#include "support/cancel.h"
#include "texts/i18n.h"

using namespace serve::engine;
using namespace std::chrono_literals;

using RunnersTest = EngineDoubleTest;

TEST_F(RunnersTest, short_commands_pass_arguments_exactly_and_never_the_parent_pid) {
  const std::vector<std::string> args = {"serve", "status", "--json"};
  ASSERT_TRUE(engine_cmd_capture(args));
  ASSERT_TRUE(engine_run({"host", "probe", "--json"}));
  ASSERT_TRUE(engine_output({"--version"}));
  run_blocking({"serve", "stop", "--when-idle"}, NO_TIME_LIMIT);
  EXPECT_TRUE(engine_cmd_capture_within({"serve", "unload", "two words", "--json"}, 5s));

  const auto lines = invocations();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0]["argv"], args);
  EXPECT_EQ(lines[1]["argv"], (std::vector<std::string>{"host", "probe", "--json"}));
  EXPECT_EQ(lines[3]["argv"], (std::vector<std::string>{"serve", "stop", "--when-idle"}));
  EXPECT_EQ(lines[4]["argv"], (std::vector<std::string>{"serve", "unload", "two words", "--json"}));
  for (const auto& l : lines) EXPECT_TRUE(l["env"]["KELVARN_PARENT_PID"].is_null()) << l.dump();
}

TEST_F(RunnersTest, engine_run_trims_output_and_cleans_errors) {
  EXPECT_EQ(engine_run({"--version"}).value(), "orvalis 0.0.0-double");

  ::setenv("ORVALIS_DOUBLE_FAIL", "host", 1);
  ::setenv("ORVALIS_DOUBLE_STDERR",
           "2026-01-01T00:00:00Z INFO probing\n\x1b[31mError:\x1b[0m no disk found\n"
           "note: run with `RUST_BACKTRACE=1`",
           1);
  EXPECT_EQ(engine_run({"host", "probe", "--json"}).error(),
            i18n::Message::verbatim("no disk found"));
  ::setenv("ORVALIS_DOUBLE_STDERR", "", 1);
  EXPECT_EQ(engine_run({"host", "probe", "--json"}).error().to_text(), "命令失败");
}

TEST_F(RunnersTest, capture_is_absent_on_a_failed_exit_even_with_output) {
  ::setenv("ORVALIS_DOUBLE_FAIL", "status", 1);
  EXPECT_FALSE(engine_cmd_capture({"serve", "status", "--json"}));
  EXPECT_FALSE(engine_cmd_capture_within({"serve", "status", "--json"}, 5s));
}

TEST_F(RunnersTest, missing_tool_reports_unreachable) {
  ::setenv("PATH", "/nonexistent", 1);
  i18n::EN = false;
  EXPECT_EQ(engine_run({"--version"}).error().to_text(), i18n::tr("serve.err.unreachable_plain"));
  EXPECT_EQ(engine_output({"--version"}).error(), i18n::Message::tr("serve.err.unreachable_plain"));
  EXPECT_FALSE(engine_cmd_capture({"--version"}));
  EXPECT_FALSE(engine_cmd_capture_within({"--version"}, 1s));
  start_detached({"--version"});  // must not throw or hang
}

// A capture that gives no output says why, as the pages show it: the tool's own words when it
// failed, the system's when it could not be started.
TEST_F(RunnersTest, a_failed_capture_says_the_engine_cannot_be_reached_and_why) {
  const auto unreachable = i18n::Message::tr("serve.err.unreachable_plain");
  ::setenv("ORVALIS_DOUBLE_FAIL", "list", 1);
  ::setenv("ORVALIS_DOUBLE_STDERR", "Error: the engine exploded", 1);
  EXPECT_EQ(engine_capture({"list", "--json"}).error(),
            unreachable.with_detail(i18n::Message::verbatim("the engine exploded")));
  ::unsetenv("ORVALIS_DOUBLE_FAIL");
  EXPECT_TRUE(engine_capture({"list", "--json"}));

  ::setenv("PATH", "/nonexistent", 1);
  const auto missing = engine_capture({"list", "--json"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            unreachable.with_detail(i18n::Message::verbatim(
                std::make_error_code(std::errc::no_such_file_or_directory).message())));
}

// Reads and writes that a slow disk holds for several seconds still get their answer with the
// runners' own limit: a slow engine is not a missing one.
TEST_F(RunnersTest, commands_slower_than_a_few_seconds_still_answer) {
  ::setenv("ORVALIS_DOUBLE_DELAY_MS", "5500", 1);
  std::expected<std::string, i18n::Message> read = std::unexpected(i18n::Message());
  std::expected<std::string, i18n::Message> write = std::unexpected(i18n::Message());
  std::optional<std::string> captured;
  std::thread reader([&] { read = engine_capture({"list", "--json"}); });
  std::thread writer([&] { write = engine_run({"config", "set", "idle-unload-minutes", "20"}); });
  std::thread capturer([&] { captured = engine_cmd_capture({"serve", "status", "--json"}); });
  reader.join();
  writer.join();
  capturer.join();
  EXPECT_TRUE(read) << read.error();
  EXPECT_TRUE(write) << write.error();
  EXPECT_TRUE(captured);
}

TEST_F(RunnersTest, time_limit_kills_and_reaps_a_stalled_tool) {
  ::setenv("ORVALIS_DOUBLE_STALL", "abilities", 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(engine_cmd_capture_within({"--json", "abilities"}, 300ms));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 5s);
  // No child of ours is left, running or as a zombie, the moment the runner returns.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Every runner gives up on a tool that never answers once its limit has passed, and the tool is
// killed and reaped by then. The words say that the engine did not answer in time: it is there,
// only slow or hung.
TEST_F(RunnersTest, every_runner_gives_up_on_a_hung_tool_at_its_limit) {
  ::setenv("ORVALIS_DOUBLE_STALL", "probe", 1);
  const std::vector<std::string> args{"host", "probe", "--json"};
  const auto late = i18n::Message::tr("serve.err.timed_out");
  const std::pair<const char*, std::function<bool()>> runners[] = {
      {"engine_run", [&] { return engine_run(args, 300ms).error() == late; }},
      {"engine_output", [&] { return engine_output(args, 300ms).error() == late; }},
      {"engine_capture", [&] { return engine_capture(args, 300ms).error() == late; }},
      {"engine_cmd_capture", [&] { return !engine_cmd_capture(args, 300ms); }},
      {"run_blocking",
       [&] {
         run_blocking(args, 300ms);
         return true;
       }},
  };
  for (const auto& [name, gave_up] : runners) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(gave_up()) << name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << name;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << name << " left a child";
    EXPECT_EQ(errno, ECHILD) << name;
  }
}

// A run without a time limit still ends when its caller raises the cancel flag: the hung tool is
// killed and reaped, and the run reports the failure.
TEST_F(RunnersTest, a_cancelled_run_without_a_limit_kills_its_hung_tool) {
  ::setenv("ORVALIS_DOUBLE_STALL", "probe", 1);
  const dessaro_core::cancel::Cancel cancel;
  std::atomic<bool> done = false;
  std::thread stopper([&] {
    // Raised once the tool is surely running; the run then has to notice it on its own.
    siginfo_t info{};
    while (!done && ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD)
      std::this_thread::yield();
    cancel.cancel();
  });
  const auto out = engine_run({"host", "probe", "--json"}, NO_TIME_LIMIT, &cancel);
  done = true;
  stopper.join();
  EXPECT_FALSE(out);
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "the tool was left unreaped";
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(RunnersTest, output_drains_both_streams_of_a_chatty_tool) {
  const std::string noise(100000, 'n');
  ::setenv("ORVALIS_DOUBLE_NOISE", noise.c_str(), 1);
  ::setenv("ORVALIS_DOUBLE_STATUS_JSON", std::string(120000, ' ').append("{}").c_str(), 1);
  const auto out = engine_output({"serve", "status", "--json"}, 10s);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(out->stderr_bytes, noise);
  EXPECT_GT(out->stdout_bytes.size(), 120000u);
}

// Quitting ends a command that hangs, so the thread waiting on it returns long before its own
// limit, and nothing starts after that. Runs in a process of its own: the refusal is for good.
TEST_F(RunnersTest, quitting_kills_a_hung_command_and_refuses_new_ones) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv("ORVALIS_DOUBLE_STALL_LIST", "1", 1);
  EXPECT_EXIT(
      {
        std::atomic<bool> returned{false};
        std::optional<std::string> reply = "not yet";
        std::thread waiting([&] {
          reply = engine_cmd_capture({"list", "--json"}, 60s);
          returned = true;
        });
        for (int i = 0; i < 200 && invocations().empty(); ++i) std::this_thread::sleep_for(25ms);
        const auto start = std::chrono::steady_clock::now();
        shut_down_commands();
        // The killed command has been reaped when shut_down_commands returns.
        const bool reaped = ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
        while (!returned && std::chrono::steady_clock::now() - start < 10s)
          std::this_thread::sleep_for(10ms);
        if (!returned) std::_Exit(2);
        waiting.join();
        if (reply) std::_Exit(3);
        if (!reaped) std::_Exit(4);
        if (engine_run({"--version"}).error() != i18n::Message::tr("serve.err.unreachable_plain"))
          std::_Exit(5);
        if (invocations().size() != 1) std::_Exit(6);  // nothing started after the quit
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(RunnersTest, time_limited_capture_drains_a_chatty_tool) {
  // Far more than a pipe holds: the reader must drain while the loop polls.
  ::setenv("ORVALIS_DOUBLE_STATUS_JSON", std::string(120000, ' ').append("{}").c_str(), 1);
  const auto out = engine_cmd_capture_within({"serve", "status", "--json"}, 10s);
  ASSERT_TRUE(out);
  EXPECT_GT(out->size(), 120000u);
}

// A stand-in tool that notes each call (its arguments in "calls", its process id in "pids"), holds
// the calls whose arguments are a line of "held" (`list --json` unless a case writes more) until
// the file "go" appears, answers "answer <its pid>", and fails with "Error: boom" while the file
// "fail" exists.
class SharedReadsTest : public RunnersTest {
 protected:
  void SetUp() override {
    RunnersTest::SetUp();
    dir_ = home_.path() / "tool";
    hold({"list --json"});
    std::string script = R"(#!/bin/sh
echo "$*" >> "@/calls"
echo $$ >> "@/pids"
while IFS= read -r held; do
  if [ "$*" = "$held" ]; then
    while [ ! -f "@/go" ]; do sleep 0.01; done
  fi
done < "@/held"
if [ -f "@/fail" ]; then echo 'Error: boom' >&2; exit 1; fi
echo "answer $$"
)";
    for (size_t at; (at = script.find('@')) != std::string::npos;)
      script.replace(at, 1, dir_.string());
    const auto tool = home_.write("tool/orvalis", script);
    std::filesystem::permissions(tool, std::filesystem::perms(0755));
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  void hold(const std::vector<std::string>& commands) const {
    std::string text;
    for (const auto& c : commands) text += c + "\n";
    home_.write("tool/held", text);
  }
  std::vector<std::string> lines_of(const char* name) const {
    std::vector<std::string> out;
    std::ifstream in(dir_ / name);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::vector<std::string> calls() const { return lines_of("calls"); }
  std::vector<std::string> pids() const { return lines_of("pids"); }
  // Waits (on the condition, within a generous bound) until `done` holds.
  static bool until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    return done();
  }
  void release() const { home_.write("tool/go", ""); }

  // The calling threads of one case. Leaving the case, also by a failed assertion, releases the
  // held tool and joins them, before the values they write are gone: declare it after those.
  struct Callers {
    const SharedReadsTest& test;
    std::vector<std::thread> threads;
    void ask(std::function<void()> call) { threads.emplace_back(std::move(call)); }
    void join() {
      for (auto& t : threads)
        if (t.joinable()) t.join();
    }
    ~Callers() {
      test.release();
      join();
    }
  };

  std::filesystem::path dir_;
};

TEST_F(SharedReadsTest, reads_in_flight_with_the_same_arguments_share_one_run_and_its_answer) {
  const std::vector<std::string> list{"list", "--json"};
  std::optional<std::string> first, second;
  Callers callers{*this};
  callers.ask([&] { first = engine_read(list); });
  ASSERT_TRUE(until([&] { return calls().size() == 1; }));
  callers.ask([&] { second = engine_read(list); });
  ASSERT_TRUE(until([] { return shared_read_waiters() == 1; }));
  release();
  callers.join();
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second) << "the second read got another run's answer";
  EXPECT_EQ(calls(), std::vector<std::string>{"list --json"});

  // Once the run is over, the next read runs the tool again.
  EXPECT_TRUE(engine_read(list));
  EXPECT_EQ(calls().size(), 2u);
}

TEST_F(SharedReadsTest, a_read_after_another_command_runs_anew_and_a_joiner_keeps_its_limit) {
  const std::vector<std::string> list{"list", "--json"};
  std::optional<std::string> before, after;
  Callers callers{*this};
  callers.ask([&] { before = engine_read(list); });
  ASSERT_TRUE(until([&] { return calls().size() == 1; }));
  // A command that may change what `list` answers: a read asked after it must not take the
  // answer of the run that began before it, nor run beside it: it waits that run out.
  ASSERT_TRUE(engine_cmd_capture({"config", "set", "models-dir", "/x"}));
  callers.ask([&] { after = engine_read(list); });
  ASSERT_TRUE(until([] { return shared_read_waiters() == 1; }));
  EXPECT_EQ(calls().size(), 2u) << "an identical read started while the first still runs";

  // A read waiting with it gives up at its own limit while the run goes on.
  EXPECT_FALSE(engine_read(list, 50ms));
  EXPECT_EQ(calls().size(), 2u);

  release();
  callers.join();
  ASSERT_EQ(calls().size(), 3u);
  EXPECT_EQ(calls()[2], "list --json");
  ASSERT_TRUE(before && after);
  EXPECT_NE(before, after) << "both reads took one run's answer";
}

std::optional<std::string> through_capture(const std::vector<std::string>& args) {
  auto out = engine_capture(args);
  return out ? std::optional(*out) : std::nullopt;
}
std::optional<std::string> through_run(const std::vector<std::string>& args) {
  auto out = engine_run(args);  // trimmed
  return out ? std::optional(*out + "\n") : std::nullopt;
}
std::optional<std::string> through_read(const std::vector<std::string>& args) {
  return engine_read(args);
}
std::optional<std::string> through_cmd_capture(const std::vector<std::string>& args) {
  return engine_cmd_capture(args);
}

// The runners a caller may read through; identical reads join whichever runner asks.
using Reader = std::optional<std::string> (*)(const std::vector<std::string>&);
const std::vector<std::pair<const char*, Reader>> READERS = {
    {"engine_read", through_read},
    {"engine_cmd_capture", through_cmd_capture},
    {"engine_capture", through_capture},
    {"engine_run", through_run},
};

TEST_F(SharedReadsTest, callers_of_a_running_read_through_any_runner_take_its_one_answer) {
  const std::vector<std::string> show{"config", "show", "--json"};
  hold({"config show --json"});
  std::vector<std::optional<std::string>> answers(READERS.size());
  Callers callers{*this};
  callers.ask([&] { answers[0] = READERS[0].second(show); });
  ASSERT_TRUE(until([&] { return calls().size() == 1; }));
  for (size_t i = 1; i < READERS.size(); ++i) {
    callers.ask([&, i] { answers[i] = READERS[i].second(show); });
    ASSERT_TRUE(until([&] { return shared_read_waiters() == i; })) << READERS[i].first;
  }
  release();
  callers.join();
  EXPECT_EQ(calls(), std::vector<std::string>{"config show --json"});
  ASSERT_EQ(pids().size(), 1u);
  for (size_t i = 0; i < READERS.size(); ++i)
    EXPECT_EQ(answers[i], "answer " + pids()[0] + "\n") << READERS[i].first;

  // Asked once that run has answered: the tool runs again, with an answer of its own.
  const auto again = engine_read(show);
  ASSERT_EQ(pids().size(), 2u);
  EXPECT_EQ(again, "answer " + pids()[1] + "\n");
  EXPECT_EQ(shared_read_waiters(), 0u);
}

TEST_F(SharedReadsTest, a_failed_read_gives_its_error_to_every_caller_that_joined_it) {
  const std::vector<std::string> backends{"--json", "backends", "list"};
  hold({"--json backends list"});
  home_.write("tool/fail", "");
  std::expected<std::string, i18n::Message> first, second;
  std::optional<std::string> third = "never set";
  Callers callers{*this};
  callers.ask([&] { first = engine_capture(backends); });
  ASSERT_TRUE(until([&] { return calls().size() == 1; }));
  callers.ask([&] { second = engine_capture(backends); });
  callers.ask([&] { third = engine_cmd_capture(backends); });
  ASSERT_TRUE(until([] { return shared_read_waiters() == 2; }));
  release();
  callers.join();
  EXPECT_EQ(calls().size(), 1u);
  const auto boom =
      i18n::Message::tr("serve.err.unreachable_plain").with_detail(i18n::Message::verbatim("boom"));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), boom);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), boom);
  EXPECT_FALSE(third);
}

TEST_F(SharedReadsTest, a_caller_that_gives_up_leaves_the_run_to_the_others) {
  const std::vector<std::string> status{"serve", "status", "--json"};
  hold({"serve status --json"});
  // The caller that started the run is cancelled; the one that joined it still gets the answer.
  const dessaro_core::cancel::Cancel cancel;
  std::expected<dessaro_core::process::Output, i18n::Message> starter;
  std::optional<std::string> joiner;
  Callers callers{*this};
  callers.ask([&] { starter = engine_output(status, QUICK_LIMIT, &cancel); });
  ASSERT_TRUE(until([&] { return calls().size() == 1; }));
  callers.ask([&] { joiner = engine_cmd_capture(status); });
  ASSERT_TRUE(until([] { return shared_read_waiters() == 1; }));
  cancel.cancel();
  callers.threads[0].join();  // returns while the run is still held
  EXPECT_FALSE(starter);
  // A third caller with a short limit gives up at it, and the run goes on.
  EXPECT_FALSE(engine_cmd_capture(status, 50ms));
  release();
  callers.join();
  EXPECT_EQ(calls().size(), 1u);
  ASSERT_EQ(pids().size(), 1u);
  EXPECT_EQ(joiner, "answer " + pids()[0] + "\n");
}

TEST_F(SharedReadsTest, a_run_every_caller_gave_up_on_is_killed) {
  const std::vector<std::string> list{"list", "--json"};
  const dessaro_core::cancel::Cancel first_cancel, second_cancel;
  Callers callers{*this};
  callers.ask([&] { (void)engine_output(list, QUICK_LIMIT, &first_cancel); });
  ASSERT_TRUE(until([&] { return pids().size() == 1; }));
  callers.ask([&] { (void)engine_output(list, QUICK_LIMIT, &second_cancel); });
  ASSERT_TRUE(until([] { return shared_read_waiters() == 1; }));
  first_cancel.cancel();
  callers.threads[0].join();
  const pid_t pid = std::stoi(pids()[0]);
  EXPECT_EQ(::kill(pid, 0), 0) << "the run ended while a caller still waited for it";
  second_cancel.cancel();
  callers.join();
  // The held tool never answers by itself: it is gone because the last caller ended it.
  EXPECT_TRUE(until([&] { return ::kill(pid, 0) != 0; }));
  // A read asked now starts afresh rather than joining the abandoned run.
  release();
  EXPECT_TRUE(engine_read(list));
  EXPECT_EQ(calls().size(), 2u);
}

TEST_F(SharedReadsTest, reads_under_another_environment_do_not_join) {
  const std::vector<std::string> list{"list", "--json"};
  std::optional<std::string> before, after;
  Callers callers{*this};
  callers.ask([&] { before = engine_read(list); });
  ASSERT_TRUE(until([&] { return calls().size() == 1; }));
  set_env_var("ORVALIS_RUNNERS_TEST_PROFILE", "other");
  callers.ask([&] { after = engine_read(list); });
  const bool ran_again = until([&] { return calls().size() == 2; });
  set_env_var("ORVALIS_RUNNERS_TEST_PROFILE", std::nullopt);
  release();
  callers.join();
  EXPECT_TRUE(ran_again) << "a read under another environment took the earlier run's answer";
  ASSERT_TRUE(before && after);
  EXPECT_NE(before, after);
}

TEST_F(SharedReadsTest, commands_that_change_anything_never_join) {
  const std::vector<std::vector<std::string>> writes = {
      {"config", "set", "models-dir", "/x"},
      {"serve", "load", "m"},
      {"serve", "unload", "m", "--json"},
      {"rm", "m"},
      {"list", "--json", "--refresh"},
      {"--json", "download", "m", "-y"},
      {"config", "model", "set", "m", "temperature", "0.5"},
  };
  for (const auto& args : writes) {
    std::string line;
    for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
    EXPECT_FALSE(joinable_read(args)) << line;
    std::filesystem::remove(dir_ / "go");
    std::filesystem::remove(dir_ / "calls");
    hold({line});
    Callers callers{*this};
    callers.ask([&] { (void)engine_cmd_capture(args); });
    ASSERT_TRUE(until([&] { return calls().size() == 1; })) << line;
    callers.ask([&] { (void)engine_cmd_capture(args); });
    EXPECT_TRUE(until([&] { return calls().size() == 2; })) << line << " joined a running one";
  }
  const std::vector<std::vector<std::string>> reads = {
      {"config", "show", "--json"},
      {"list", "--json", "--view", "discover", "--sort", "name", "--runnable"},
      {"config", "model", "show", "m", "--json"},
      {"--json", "log", "stats", "speed", "--model", "m"},
  };
  for (const auto& read : reads) EXPECT_TRUE(joinable_read(read)) << read[0];
}

TEST(ArgsForLog, quotes_each_argument) {
  EXPECT_EQ(args_for_log({"--json", "abilities"}), R"(["--json", "abilities"])");
  EXPECT_EQ(args_for_log({}), "[]");
}
