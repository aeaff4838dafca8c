/*
 * Runs real child processes to check how commands are built, started, waited for and cleaned up. A
 * Command collects arguments, environment, streams and options; output() runs it to its end and
 * returns both streams, while spawn() gives back a Child that kills and reaps its process when
 * dropped unless the pid is released. The tests look at the result from outside, through what the
 * child prints, /proc, process groups and signals. Several change state of the whole test process,
 * such as signal dispositions or descriptor 1, and put it back before their checks.
 */
#include "support/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/fd_io.h"
#include "test_paths.h"

using namespace dessaro_core::process;
using dessaro_core::UniqueFd;
using dessaro_core::fd_io::write_all;

TEST(Process, arguments_reach_the_child_unchanged_without_a_shell) {
  const std::vector<std::string> args{"$(touch /tmp/x)", "a b", "'q'", "", "; echo hi"};
  // printf repeats its format for each remaining argument, so every argument gets a bracketed line
  // of its own. A shell in between would have expanded, split or dropped some of them.
  auto out = output(Command("printf").arg("[%s]\\n").args(args));
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(out->stdout_bytes, "[$(touch /tmp/x)]\n[a b]\n['q']\n[]\n[; echo hi]\n");
}

TEST(Process, environment_changes_apply_to_the_child_only) {
  ::setenv("ORVALIS_T_KEEP", "kept", 1);
  ::setenv("ORVALIS_T_DROP", "dropped", 1);
  Command cmd("sh");
  // The form ${NAME-unset} gives "unset" just for a variable that does not exist, which tells a
  // removed variable from an empty one.
  cmd.arg("-c").arg("echo \"${ORVALIS_T_KEEP}|${ORVALIS_T_DROP-unset}|${ORVALIS_T_NEW}\"");
  // Setting the same name twice keeps the later value.
  cmd.env("ORVALIS_T_NEW", "first").env("ORVALIS_T_NEW", "second").env_remove("ORVALIS_T_DROP");
  auto out = output(cmd);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes, "kept|unset|second\n");
  EXPECT_STREQ(std::getenv("ORVALIS_T_DROP"), "dropped");
}

TEST(Process, child_gets_default_sigpipe_while_the_parent_ignores_it) {
  ::signal(SIGPIPE, SIG_IGN);
  // An ignored signal stays ignored across exec, so the child must have it reset. grep reads its
  // own status here, because /proc/self is the process that opens it.
  auto out = output(Command("grep").arg("^SigIgn:").arg("/proc/self/status"));
  ::signal(SIGPIPE, SIG_DFL);
  ASSERT_TRUE(out);
  std::istringstream line(out->stdout_bytes.substr(out->stdout_bytes.find(':') + 1));
  unsigned long long mask = 0;
  line >> std::hex >> mask;
  // The mask is hexadecimal with signal n at bit n - 1: SIGPIPE is 13 on Linux, so the bit tested
  // is 0x1000.
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << out->stdout_bytes;
}

TEST(Process, both_outputs_are_drained_together) {
  // 1 MiB on each stream overflows any pipe buffer: reading one stream to its end before the
  // other would stall the child for ever.
  auto out = output(Command("sh").arg("-c").arg(
      "head -c 1048576 /dev/zero >&2; head -c 1048576 /dev/zero; echo done >&2; exit 3"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes.size(), 1048576u);
  // The five extra bytes are "done" and its newline.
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
  // An exit code and a signal exclude each other: a child ended by a signal has no code.
  EXPECT_FALSE(killed->status.code.has_value());
  EXPECT_EQ(killed->status.signal, SIGKILL);
}

TEST(Process, missing_program_is_a_start_error) {
  auto child = spawn(Command("/nonexistent/orvalis-nothing"));
  ASSERT_FALSE(child);
  // The failure to execute is reported by spawn() itself and not as an exit status of a child. The
  // bare name below takes the path search instead.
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
  // Signal 0 only probes. A killed child that nobody waited for would still be found as a zombie,
  // so ESRCH proves that it was reaped too.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

namespace {

std::filesystem::path scratch_file(const char* name) {
  // The output folder may not exist yet on a first run; an existing one is no error.
  std::filesystem::create_directories(test_paths::OUTPUT_DIR);
  return std::filesystem::path(test_paths::OUTPUT_DIR) / name;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(Process, file_streams_share_one_appending_file_and_the_command_keeps_no_handle) {
  const auto path = scratch_file("process-file-streams.log");
  std::filesystem::remove(path);
  UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  ASSERT_TRUE(out.valid());
  // Each stream owns the descriptor it is given, so the second one needs a duplicate. Both refer
  // to the same open file and append to it.
  UniqueFd err(::fcntl(out.get(), F_DUPFD_CLOEXEC, 0));
  ASSERT_TRUE(err.valid());
  // Kept as a plain number, because the move below leaves out empty.
  const int watched = out.get();
  {
    Command cmd("sh");
    cmd.arg("-c").arg("echo one; echo two >&2; echo three");
    cmd.stdin_mode(Stdio::Null).stdout_file(std::move(out)).stderr_file(std::move(err));
    EXPECT_EQ(cmd.stdout_stream(), Stdio::File);
    auto child = spawn(cmd);
    ASSERT_TRUE(child);
    // A stream sent to a file has no pipe end on the parent's side.
    EXPECT_FALSE(child->stdout_pipe().valid());
    EXPECT_FALSE(child->stderr_pipe().valid());
    ASSERT_TRUE(child->wait());
  }
  EXPECT_EQ(slurp(path), "one\ntwo\nthree\n");
  // The descriptor went with the last copy of the command.
  EXPECT_EQ(::fcntl(watched, F_GETFD), -1);
}

TEST(Process, a_file_stream_lands_on_a_low_descriptor_as_well) {
  // A client started with its own standard output closed gets descriptor 1 back from open().
  const auto path = scratch_file("process-low-fd.log");
  std::filesystem::remove(path);
  // Holds the real standard output while descriptor 1 is free for the file.
  const int saved = ::dup(1);
  ::close(1);
  // open() returns the lowest free number, which is 1 as long as descriptor 0 is open.
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  const int got = file.get();
  // The command closes its file when it goes, so it must go before descriptor 1 is given back
  // to the real standard output, or it would close that instead.
  auto child = [&] {
    Command cmd("sh");
    cmd.arg("-c").arg("echo low").stdout_file(std::move(file));
    return spawn(cmd);
  }();
  ::dup2(saved, 1);
  ::close(saved);
  // Checked after the restore, so that a failure message goes to the real standard output and not
  // into the file.
  EXPECT_EQ(got, 1);
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait());
  EXPECT_EQ(slurp(path), "low\n");
}

TEST(Process, file_modes_without_a_usable_file_are_start_errors) {
  // File mode is not accepted for standard input at all. For an output it is accepted but needs a
  // valid descriptor, hence the two different errors.
  EXPECT_EQ(spawn(Command("true").stdin_mode(Stdio::File)).error(), std::errc::invalid_argument);
  EXPECT_EQ(spawn(Command("true").stdout_mode(Stdio::File)).error(),
            std::errc::bad_file_descriptor);
  EXPECT_EQ(spawn(Command("true").stderr_file(UniqueFd())).error(), std::errc::bad_file_descriptor);
}

TEST(Process, writing_to_a_child_that_left_fails_without_a_signal) {
  // The default disposition would end this test process if the write raised SIGPIPE.
  ::signal(SIGPIPE, SIG_DFL);
  auto child = spawn(Command("true").stdin_mode(Stdio::Piped));
  ASSERT_TRUE(child);
  // Moved out so that the test itself holds the writing end after the child is gone.
  UniqueFd in = std::move(child->stdin_pipe());
  // Once the child has been reaped its reading end is closed, so the write below fails for certain
  // and does not depend on timing.
  ASSERT_TRUE(child->wait());
  const std::string big(1 << 20, 'x');
  auto wrote = write_all(in.get(), big);
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error(), std::errc::broken_pipe);
  // A SIGPIPE that was merely blocked during the write would still be pending here and could
  // strike later.
  sigset_t pending;
  ::sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(Process, write_all_delivers_every_byte_to_a_reading_child) {
  auto child = spawn(Command("wc").arg("-c").stdin_mode(Stdio::Piped).stdout_mode(Stdio::Piped));
  ASSERT_TRUE(child);
  UniqueFd in = std::move(child->stdin_pipe());
  const std::string big(300000, 'y');  // several pipe buffers
  // Writing on a thread of its own lets the main thread read the result meanwhile.
  std::thread writer([&] {
    EXPECT_TRUE(write_all(in.get(), big));
    // Closing the pipe gives wc its end of input; without it the count would never be printed and
    // the read loop below would wait for ever.
    in.reset();
  });
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(child->stdout_pipe().get(), buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<size_t>(n));
  writer.join();
  ASSERT_TRUE(child->wait());
  EXPECT_EQ(std::stoul(got), big.size());
}

TEST(Process, a_new_process_group_is_led_by_the_child) {
  const struct {
    bool new_group;
    bool own_group;
  } cases[] = {{false, false}, {true, true}};
  for (const auto& c : cases) {
    Command cmd("sleep");
    cmd.arg("30");
    if (c.new_group) cmd.new_process_group();
    auto child = spawn(cmd);
    ASSERT_TRUE(child) << c.new_group;
    // Without the option the child stays in the test's own group; with it the group id equals the
    // child's pid. The sleep itself ends when the Child is dropped at the end of the round.
    const pid_t group = ::getpgid(child->pid());
    EXPECT_EQ(group == child->pid(), c.own_group) << "new group: " << c.new_group;
    EXPECT_EQ(group == ::getpgrp(), !c.own_group) << "new group: " << c.new_group;
  }
}

TEST(Process, a_group_kill_reaches_what_the_child_started) {
  // The shell starts a sleep in the background, prints its pid and waits, so both are alive when
  // the group is killed. The sleep has its streams redirected and does not hold the pipe open.
  auto child = spawn(Command("sh")
                         .arg("-c")
                         .arg("sleep 30 </dev/null >/dev/null 2>&1 & echo $!; wait")
                         .stdout_mode(Stdio::Piped)
                         .new_process_group());
  ASSERT_TRUE(child);
  std::string line;
  char ch;
  while (::read(child->stdout_pipe().get(), &ch, 1) == 1 && ch != '\n') line += ch;
  // Having read this line, the test knows that the grandchild was started before the kill.
  const pid_t grandchild = std::stoi(line);
  // A negative pid addresses the whole group. This works because the child leads a group with its
  // own pid as the id, and it spares the test process.
  EXPECT_EQ(::kill(-child->pid(), SIGKILL), 0);
  const auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  // Reparented to init or a subreaper, the grandchild may linger briefly as a zombie.
  const auto gone = [&] {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The command name stands in parentheses and may contain one itself, so the search goes for
    // the last. In "123 (sleep) Z" the state letter is two places after it. An empty text means
    // that the process entry is gone.
    const auto close = text.rfind(')');
    return text.empty() ||
           (close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z');
  };
  // Waits at most 50 times 20 ms, one second in all.
  for (int i = 0; i < 50 && !gone(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(gone()) << "the grandchild " << grandchild << " survived the group kill";
  if (!gone()) ::kill(grandchild, SIGKILL);
}

TEST(Process, closing_other_descriptors_keeps_a_leaked_descriptor_from_the_child) {
  const auto path = scratch_file("process-leaky-descriptor");
  // Opened the way a careless module would: without close-on-exec.
  const UniqueFd leaky(::open(path.c_str(), O_CREAT | O_RDWR, 0600));
  ASSERT_TRUE(leaky.valid());
  // The first case is the control: it shows that the descriptor does leak without the option, so
  // its absence in the second means something.
  const struct {
    bool close_others;
    bool reaches_child;
  } cases[] = {{false, true}, {true, false}};
  for (const auto& c : cases) {
    Command cmd("sh");
    cmd.arg("-c").arg("ls -l /proc/$$/fd").stdin_mode(Stdio::Null);
    if (c.close_others) cmd.close_other_descriptors();
    auto out = output(cmd);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->status.success()) << out->stderr_bytes;
    // The listing shows each descriptor as a link to its file, so finding the file name means that
    // the shell inherited it.
    EXPECT_EQ(out->stdout_bytes.find(path.filename().native()) != std::string::npos,
              c.reaches_child)
        << "close others: " << c.close_others << "\n"
        << out->stdout_bytes;
    // The piped streams still reach the child: the listing came back through one.
    EXPECT_NE(out->stdout_bytes.find("0 -> /dev/null"), std::string::npos) << out->stdout_bytes;
  }
}

TEST(Process, closing_other_descriptors_keeps_file_streams_wired) {
  // A file stream reaches the child through a copy above the standard descriptors, which the
  // closing must not take away before it lands on descriptor 1.
  const auto path = scratch_file("process-closing-file-stream.log");
  std::filesystem::remove(path);
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(file.valid());
  Command cmd("sh");
  cmd.arg("-c").arg("echo kept").stdout_file(std::move(file)).close_other_descriptors();
  // The new group is added as well, so the file stream has to survive both options together.
  auto child = spawn(cmd.new_process_group());
  ASSERT_TRUE(child);
  const auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  EXPECT_EQ(slurp(path), "kept\n");
}

TEST(Process, a_released_child_is_neither_killed_nor_reaped_on_drop) {
  pid_t pid;
  {
    auto child = spawn(Command("sleep").arg("30"));
    ASSERT_TRUE(child);
    // From here the pid belongs to the test, which has to kill and reap it. The Child forgets it:
    // pid() and a second release both give -1.
    pid = child->release_pid();
    EXPECT_EQ(child->pid(), -1);
    EXPECT_EQ(child->release_pid(), -1);
  }
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), 0) << "the dropped Child killed a released process";
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int raw = 0;
  // Still ours to reap: nobody waited for it behind our back.
  EXPECT_EQ(::waitpid(pid, &raw, 0), pid);
  // The child was still sleeping, so its end must show as the test's own signal and not as a
  // normal exit.
  EXPECT_TRUE(WIFSIGNALED(raw));
}

// A tied child gets the same start as a spawned one: arguments, environment, standard streams,
// its own group, no leaked descriptors, and a missing program reported as an error.
TEST(Process, a_child_tied_to_its_starter_starts_like_a_spawned_one) {
  const auto path = scratch_file("process-tied-leaky-descriptor");
  const UniqueFd leaky(::open(path.c_str(), O_CREAT | O_RDWR, 0600));
  ASSERT_TRUE(leaky.valid());
  // The untied round comes first as the baseline; the tied one must pass the very same checks.
  for (const bool tied : {false, true}) {
    Command cmd("sh");
    // The argument after the script becomes $0 and the next one $1, so "a b" arriving whole shows
    // that its space did not split it.
    cmd.arg("-c")
        .arg("echo \"$1|${ORVALIS_T_TIED}\"; ls -l /proc/$$/fd; echo err >&2")
        .arg("sh")
        .arg("a b")
        .env("ORVALIS_T_TIED", "set")
        .stdin_mode(Stdio::Null)
        .new_process_group()
        .close_other_descriptors();
    if (tied) cmd.end_with_parent();
    auto out = output(cmd);
    ASSERT_TRUE(out) << tied;
    EXPECT_TRUE(out->status.success()) << tied;
    EXPECT_TRUE(out->stdout_bytes.starts_with("a b|set\n")) << tied << out->stdout_bytes;
    EXPECT_NE(out->stdout_bytes.find("0 -> /dev/null"), std::string::npos) << out->stdout_bytes;
    EXPECT_EQ(out->stdout_bytes.find(path.filename().native()), std::string::npos)
        << tied << out->stdout_bytes;
    EXPECT_EQ(out->stderr_bytes, "err\n") << tied;

    // A second command is needed here, since a group can be asked for only while the child has not
    // been reaped, and output() waits for its end.
    Command group("sleep");
    group.arg("30").new_process_group();
    if (tied) group.end_with_parent();
    auto child = spawn(group);
    ASSERT_TRUE(child) << tied;
    EXPECT_EQ(::getpgid(child->pid()), child->pid()) << tied;

    Command missing("/nonexistent/program");
    if (tied) missing.end_with_parent();
    const auto failed = spawn(missing);
    ASSERT_FALSE(failed) << tied;
    // The tied start has to hand back the same error code as the plain one when the program does
    // not exist.
    EXPECT_EQ(failed.error(), std::errc::no_such_file_or_directory) << tied;
  }
}

// The parent-death signal follows the thread that started the child: when it ends (as every
// thread does when the client quits or is killed), a tied child is killed; an untied one lives on.
TEST(Process, a_tied_child_ends_with_the_thread_that_started_it) {
  for (const bool tied : {true, false}) {
    pid_t pid = -1;
    std::thread starter([&] {
      Command cmd("sleep");
      cmd.arg("30").stdin_mode(Stdio::Null);
      if (tied) cmd.end_with_parent();
      auto child = spawn(cmd);
      // Released so that dropping the Child at the end of the thread does not kill it; otherwise
      // the untied child would die as well and the two rounds would look alike.
      if (child) pid = child->release_pid();
    });
    starter.join();
    // The pid is still -1 if the start failed, and waiting for -1 would mean any child.
    ASSERT_GT(pid, 0) << tied;
    int raw = 0;
    pid_t reaped = 0;
    // Long enough for the kill on a loaded machine; an untied child is only watched briefly.
    for (int i = 0; i < (tied ? 500 : 25) && reaped == 0; ++i) {
      // WNOHANG returns 0 while the child runs. The tied round polls for up to 500 times 20 ms,
      // ten seconds; the untied one for 25 times, half a second.
      reaped = ::waitpid(pid, &raw, WNOHANG);
      if (reaped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (tied) {
      ASSERT_EQ(reaped, pid) << "the tied child outlived its starter";
      // SIGKILL tells the parent-death signal from a sleep that simply ran out.
      EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL);
    } else {
      EXPECT_EQ(reaped, 0) << "an untied child ended with its starter";
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &raw, 0);
    }
  }
}
