// The process runner: results, output limits, deadlines, cancellation and group kills.
#include "updater/tools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "helpers.h"
#include "support/lockfile.h"

namespace {

using namespace std::chrono_literals;
using dessaro_core::cancel::Cancel;
using dessaro_core::tool::ToolError;
using dessaro_update::desk_tool::KelvarnTools;
using updater_test::TempDir;

// The defaults suit scripts that end by themselves: ten seconds, a flag nobody sets and no tick.
std::expected<std::string, ToolError> sh(const std::string& script,
                                         std::chrono::nanoseconds timeout = 10s,
                                         const Cancel& cancel = Cancel(),
                                         const dessaro_core::tool::Tick& tick = nullptr) {
  return KelvarnTools().run("/bin/sh", {"-c", script}, timeout, cancel, tick);
}

// Whether the script has written its grandchild's pid.
bool started_pid(const std::filesystem::path& pidfile) {
  // The shell writes the number and its newline together at the end of echo, so a closing newline
  // means that the pid can be read whole.
  return updater_test::read_file(pidfile).ends_with('\n');
}

bool process_gone(pid_t pid) {
  // A reparented child may linger as a zombie until init reaps it; that counts as gone.
  if (::kill(pid, 0) != 0) return true;
  // The state letter follows the program name, which stands in parentheses and may itself hold a
  // ")", hence the search from the end. In "123 (sleep) Z 1" the parenthesis is at 10 and the
  // state at 12. Text without a parenthesis counts as not gone, and the caller asks again.
  const std::string stat = updater_test::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

TEST(ToolRunner, returns_standard_output_of_a_clean_exit_and_drops_stderr) {
  const auto out = sh("printf 'a\\0b'; echo noise >&2");
  ASSERT_TRUE(out.has_value()) << out.error().display();
  // The length is given because the literal holds a NUL, at which a plain C string would end;
  // output must come through byte for byte.
  EXPECT_EQ(*out, std::string("a\0b", 3));
}

TEST(ToolRunner, keeps_the_trimmed_last_4096_bytes_of_stderr_with_the_exit_code) {
  // The script writes 10240 + 4 = 10244 bytes to stderr. The last 4096 are 4092 times x and
  // "END\n", and trimming then drops the newline, which leaves 4095. Trimming before the cut would
  // leave 4093 times x instead.
  const auto out = sh("head -c 10240 /dev/zero | tr '\\0' x >&2; printf 'END\\n' >&2; exit 3");
  ASSERT_FALSE(out.has_value());
  const auto* exited = out.error().as<ToolError::Exited>();
  ASSERT_NE(exited, nullptr) << out.error().display();
  EXPECT_EQ(exited->code, 3);
  EXPECT_EQ(exited->output, std::string(4092, 'x') + "END");
}

TEST(ToolRunner, a_program_killed_by_a_signal_has_no_exit_code) {
  // The shell kills itself, so there is a signal but no exit status, and the optional code must
  // stay empty rather than hold an invented number.
  const auto out = sh("kill -9 $$");
  ASSERT_FALSE(out.has_value());
  const auto* exited = out.error().as<ToolError::Exited>();
  ASSERT_NE(exited, nullptr) << out.error().display();
  EXPECT_FALSE(exited->code.has_value());
  EXPECT_EQ(out.error().display().rfind("被系统终止", 0), 0u);
}

TEST(ToolRunner, standard_output_is_capped_at_16_mib) {
  // 16 MiB is 16777216 bytes: exactly that much is returned whole, and one byte more fails the run
  // instead of being cut short.
  const struct {
    size_t bytes;
    bool accepted;
  } cases[] = {{16777216, true}, {16777217, false}};
  for (const auto& c : cases) {
    const auto out = sh("head -c " + std::to_string(c.bytes) + " /dev/zero");
    EXPECT_EQ(out.has_value(), c.accepted) << c.bytes;
    if (out)
      EXPECT_EQ(out->size(), c.bytes);
    else
      EXPECT_TRUE(out.error().is<ToolError::OutputTooLarge>()) << out.error().display();
  }
}

TEST(ToolRunner, a_missing_program_cannot_start_and_names_its_path) {
  const auto out = KelvarnTools().run("/nonexistent/curl", {}, 1s, Cancel(), nullptr);
  ASSERT_FALSE(out.has_value());
  // A failed start must be told apart from a program that ran and exited with an error, so it has
  // its own type, which carries the path.
  const auto* cannot = out.error().as<ToolError::CannotStart>();
  ASSERT_NE(cannot, nullptr) << out.error().display();
  EXPECT_EQ(cannot->program, "/nonexistent/curl");
}

TEST(ToolRunner, a_cancelled_flag_starts_nothing) {
  TempDir tmp;
  // The script's only effect is this file, so its absence shows that the shell never ran.
  const auto marker = tmp.path() / "ran";
  Cancel cancel;
  cancel.cancel();
  int ticks = 0;
  const auto out =
      sh("touch '" + marker.native() + "'", 10s, cancel, [&]() -> std::optional<ToolError> {
        ++ticks;
        return std::nullopt;
      });
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().is<ToolError::Cancelled>());
  EXPECT_EQ(ticks, 0);
  EXPECT_FALSE(std::filesystem::exists(marker));
  // A program that cannot start tells whether a start was tried at all, at once and whatever a
  // started one would have had time to do: the flag is read before anything is started.
  const auto missing = KelvarnTools().run("/nonexistent/curl", {}, 10s, cancel, nullptr);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is<ToolError::Cancelled>()) << missing.error().display();
}

// Each way of abandoning a run kills the program and the children it started.
TEST(ToolRunner, abandoned_runs_kill_the_whole_process_group) {
  enum class Stop { Deadline, Cancel, Tick };
  for (const Stop stop : {Stop::Deadline, Stop::Cancel, Stop::Tick}) {
    TempDir tmp;
    const auto pidfile = tmp.path() / "child.pid";
    Cancel cancel;
    std::thread canceller;
    // The cancel comes once the run is under way: its grandchild has started.
    if (stop == Stop::Cancel)
      canceller = std::thread([cancel, pidfile] {
        // The wait is bounded at 2000 times 5 ms, about ten seconds and well under the 30 s
        // timeout, so the cancel comes even if no pid appears. The thread holds a copy of the
        // flag, and the test relies on that copy reaching the run.
        for (int i = 0; i < 2000 && !started_pid(pidfile); ++i) std::this_thread::sleep_for(5ms);
        cancel.cancel();
      });
    int ticks = 0;
    const dessaro_core::tool::Tick tick = [&]() -> std::optional<ToolError> {
      // The sixth tick ends the run with an error of its own choosing. The script prints nothing
      // to standard output, so OutputTooLarge can only have come from here.
      if (stop == Stop::Tick && ++ticks == 6) return ToolError::OutputTooLarge{};
      return std::nullopt;
    };
    // Long for the other two ways, so that the deadline cannot be what ended them.
    const auto timeout = stop == Stop::Deadline ? 400ms : 30s;
    const auto started = std::chrono::steady_clock::now();
    // The shell stays in wait, which keeps the run alive, while the sleep in the background is the
    // grandchild whose death is checked.
    const auto out =
        sh("sleep 30 & echo $! > '" + pidfile.native() + "'; wait", timeout, cancel, tick);
    const auto took = std::chrono::steady_clock::now() - started;
    // Joined before the first assertion, because one that fails returns from the test, and
    // destroying a thread still joinable ends the whole program.
    if (canceller.joinable()) canceller.join();

    ASSERT_FALSE(out.has_value());
    switch (stop) {
      case Stop::Deadline: {
        const auto* timed = out.error().as<ToolError::TimedOut>();
        ASSERT_NE(timed, nullptr) << out.error().display();
        EXPECT_EQ(timed->limit, std::chrono::nanoseconds(400ms));
        break;
      }
      case Stop::Cancel:
        EXPECT_TRUE(out.error().is<ToolError::Cancelled>());
        break;
      case Stop::Tick:
        EXPECT_TRUE(out.error().is<ToolError::OutputTooLarge>());
        break;
    }
    // Far below the 30 s of the sleep, so the run was cut off and did not end by itself.
    EXPECT_LT(took, 3s);
    const pid_t child = std::stoi(updater_test::read_file(pidfile));
    // A kill takes effect with a delay, so the check is repeated for up to 50 times 20 ms, one
    // second.
    for (int i = 0; i < 50 && !process_gone(child); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(process_gone(child)) << "the grandchild survived";
  }
}

TEST(ToolRunner, output_held_open_by_a_leftover_child_is_returned_after_the_group_kill) {
  const auto started = std::chrono::steady_clock::now();
  // The shell exits at once, but the sleep has inherited its standard output, so the pipe does not
  // close. The exit was clean, so the output counts as a result and not as a timeout, although the
  // run takes longer than the 300 ms limit.
  const auto out = sh("echo out; sleep 30 &", 300ms);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(out.has_value()) << out.error().display();
  EXPECT_EQ(*out, "out\n");
  EXPECT_GE(took, 1500ms);  // the grace after the exit
  EXPECT_LT(took, 5s);
}

TEST(ToolRunner, children_inherit_only_their_standard_streams) {
  TempDir tmp;
  // Both descriptors stay open in this process while the script runs; otherwise their absence in
  // the child would prove nothing.
  auto lock = dessaro_core::lockfile::open_lock_file(tmp.path() / ".lock");
  ASSERT_TRUE(lock.has_value());
  // Opened by some other module without close-on-exec.
  const dessaro_core::UniqueFd leaky(
      ::open((tmp.path() / "leaky").c_str(), O_CREAT | O_RDWR, 0600));
  ASSERT_TRUE(leaky.valid());
  // $$ is the shell's own pid, so the listing shows what the started program received.
  const auto out = sh("ls -l /proc/$$/fd");
  ASSERT_TRUE(out.has_value()) << out.error().display();
  EXPECT_EQ(out->find(".lock"), std::string::npos) << *out;
  EXPECT_EQ(out->find("leaky"), std::string::npos) << *out;
  // This also proves that the listing was not empty, without which the two checks above would pass
  // for nothing.
  EXPECT_NE(out->find("0 -> /dev/null"), std::string::npos) << *out;
}

}  // namespace
