#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>

#include "support/process.h"

using namespace dessaro_core::process;

TEST(Process, arguments_reach_the_child_unchanged_without_a_shell) {
  const std::vector<std::string> args{"$(touch /tmp/x)", "a b", "'q'", "", "; echo hi"};
  auto out = output(Command("printf").arg("[%s]\\n").args(args));
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(out->stdout_bytes, "[$(touch /tmp/x)]\n[a b]\n['q']\n[]\n[; echo hi]\n");
}

TEST(Process, environment_changes_apply_to_the_child_only) {
  ::setenv("ORVALIS_T_KEEP", "kept", 1);
  ::setenv("ORVALIS_T_DROP", "dropped", 1);
  Command cmd("sh");
  cmd.arg("-c").arg("echo \"${ORVALIS_T_KEEP}|${ORVALIS_T_DROP-unset}|${ORVALIS_T_NEW}\"");
  cmd.env("ORVALIS_T_NEW", "first").env("ORVALIS_T_NEW", "second").env_remove("ORVALIS_T_DROP");
  auto out = output(cmd);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes, "kept|unset|second\n");
  EXPECT_STREQ(std::getenv("ORVALIS_T_DROP"), "dropped");
}

TEST(Process, child_gets_default_sigpipe_while_the_parent_ignores_it) {
  ::signal(SIGPIPE, SIG_IGN);
  auto out = output(Command("grep").arg("^SigIgn:").arg("/proc/self/status"));
  ::signal(SIGPIPE, SIG_DFL);
  ASSERT_TRUE(out);
  std::istringstream line(out->stdout_bytes.substr(out->stdout_bytes.find(':') + 1));
  unsigned long long mask = 0;
  line >> std::hex >> mask;
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << out->stdout_bytes;
}

TEST(Process, both_outputs_are_drained_together) {
  // 1 MiB on each stream overflows any pipe buffer: reading one stream to its end before the
  // other would stall the child for ever.
  auto out = output(Command("sh").arg("-c").arg(
      "head -c 1048576 /dev/zero >&2; head -c 1048576 /dev/zero; echo done >&2; exit 3"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes.size(), 1048576u);
  EXPECT_EQ(out->stderr_bytes.size(), 1048576u + 5);
  EXPECT_EQ(out->status.code, 3);
  EXPECT_FALSE(out->status.success());
}

TEST(Process, null_stdin_reads_as_empty_and_signals_are_reported) {
  auto out = output(Command("cat").stdin_mode(Stdio::Null));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes, "");
  EXPECT_TRUE(out->status.success());
  auto killed = output(Command("sh").arg("-c").arg("kill -9 $$"));
  ASSERT_TRUE(killed);
  EXPECT_FALSE(killed->status.code.has_value());
  EXPECT_EQ(killed->status.signal, SIGKILL);
}

TEST(Process, missing_program_is_a_start_error) {
  auto child = spawn(Command("/nonexistent/orvalis-nothing"));
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(spawn(Command("orvalis-no-such-program-on-path")));
}

TEST(Process, dropped_child_is_killed_and_reaped) {
  pid_t pid;
  {
    auto child = spawn(Command("sleep").arg("30"));
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}
