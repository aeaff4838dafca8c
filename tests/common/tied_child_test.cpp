/*
 * Starts real shell processes and checks that a child started through spawn_tied sees this
 * process's pid in KELVARN_PARENT_PID, even when the environment or the Command says otherwise,
 * and that a failed start comes back as an error value.
 */
#include "common/tied_child.h"

#include <gtest/gtest.h>
#include <unistd.h>

using dessaro_core::process::Command;
using dessaro_core::process::Stdio;

namespace {

// Reads until end of file, so it returns once the child has closed its end of the pipe. A read
// error ends the loop too and shows up as short output.
std::string read_all(dessaro_core::UniqueFd& fd) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

}  // namespace

TEST(TiedChild, child_carries_our_pid_whatever_the_builder_said) {
  ::setenv("KELVARN_PARENT_PID", "999999", 1);
  const std::string want = std::to_string(::getpid()) + "\n";
  Command removed("sh");
  removed.arg("-c").arg("echo \"$KELVARN_PARENT_PID\"").stdout_mode(Stdio::Piped);
  removed.env_remove("KELVARN_PARENT_PID");
  // The copy is taken after env_remove, so it holds the removal first and then the wrong value 1.
  Command set_before = removed;
  set_before.env("KELVARN_PARENT_PID", "1");
  for (Command* cmd : {&removed, &set_before}) {
    auto child = vestral_desktop::tied_child::spawn_tied(*cmd);
    ASSERT_TRUE(child);
    EXPECT_EQ(read_all(child->stdout_pipe()), want);
    EXPECT_TRUE(child->wait()->success());
  }
  // The builder keeps the variable for a second start.
  auto again = dessaro_core::process::spawn(removed);
  ASSERT_TRUE(again);
  EXPECT_EQ(read_all(again->stdout_pipe()), want);
  (void)again->wait();
  ::unsetenv("KELVARN_PARENT_PID");
}

TEST(TiedChild, failed_start_returns_the_error) {
  Command cmd("/nonexistent/tool");
  auto child = vestral_desktop::tied_child::spawn_tied(cmd);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), std::errc::no_such_file_or_directory);
}
