// The one child-process runner of the plain C++ code: a command (program, argument vector,
// environment changes, standard streams) started with posix_spawn (fork and exec for a child tied
// to its starter), never through a shell.
// Children get SIGPIPE back at its default disposition and an empty signal mask, whatever the
// client set for itself. Used by the engine client, tied jobs, the OS helpers and the updater
// (its curl runs and the relaunch shell).
#pragma once

#include <sys/types.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "support/unique_fd.h"

namespace dessaro_core::process {

// File: a descriptor the caller opened (a job log, say), given with Command::std*_file.
enum class Stdio { Inherit, Null, Piped, File };

class Command {
 public:
  // A program with a slash is used as given; a bare name is looked up on the search path.
  explicit Command(std::string program) : program_(std::move(program)) {}

  Command& arg(std::string a);
  Command& args(const std::vector<std::string>& more);
  // Sets a variable in the child's environment, replacing any earlier change of the same name.
  Command& env(std::string name, std::string value);
  // Removes a variable from the child's environment, replacing any earlier change of that name.
  Command& env_remove(std::string name);
  Command& stdin_mode(Stdio mode);
  Command& stdout_mode(Stdio mode);
  Command& stderr_mode(Stdio mode);
  // Connects the stream to an open file. The command shares the descriptor with its copies and
  // closes it when the last copy is gone, so a spawner that drops its command keeps no handle.
  Command& stdout_file(UniqueFd fd);
  Command& stderr_file(UniqueFd fd);
  // Starts the child as the leader of a process group of its own: one kill(-pid) then reaches
  // everything it started, and signals aimed at the client's group (a terminal's Ctrl-C) miss it.
  Command& new_process_group();
  // Closes every descriptor above the standard three in the child, also the ones other modules
  // opened without close-on-exec (a lock file handed on would outlive the client's hold on it).
  Command& close_other_descriptors();
  // Ties the child to the thread that starts it: when that thread ends (the client quits, crashes
  // or is killed), the kernel sends the child SIGKILL. Only for runs whose starter waits for them
  // to their end on the same thread, such as the updater's downloads; what the child starts is not
  // tied (a group kill reaches it). The child is forked rather than spawned, since posix_spawn
  // cannot ask for the parent-death signal.
  Command& end_with_parent();

  const std::string& program() const { return program_; }
  const std::vector<std::string>& arguments() const { return args_; }
  // The value the child will see for `name` through this command's changes: absent when removed,
  // the set value when set, nothing known (std::nullopt with `changed` false) otherwise.
  std::optional<std::string> env_change(const std::string& name, bool* changed) const;
  // The environment block the child receives ("NAME=value" entries).
  std::vector<std::string> child_environment() const;

  Stdio stdin_stream() const { return stdin_; }
  Stdio stdout_stream() const { return stdout_; }
  Stdio stderr_stream() const { return stderr_; }
  // The descriptor of a stream set to File (-1 otherwise).
  int stdout_fd() const { return stdout_file_ ? stdout_file_->get() : -1; }
  int stderr_fd() const { return stderr_file_ ? stderr_file_->get() : -1; }
  bool starts_new_process_group() const { return new_group_; }
  bool closes_other_descriptors() const { return close_others_; }
  bool ends_with_parent() const { return end_with_parent_; }

 private:
  struct EnvChange {
    std::string name;
    std::optional<std::string> value;  // absent: removed
  };
  std::string program_;
  std::vector<std::string> args_;
  std::vector<EnvChange> env_;
  Stdio stdin_ = Stdio::Inherit;
  Stdio stdout_ = Stdio::Inherit;
  Stdio stderr_ = Stdio::Inherit;
  std::shared_ptr<UniqueFd> stdout_file_, stderr_file_;
  bool new_group_ = false;
  bool close_others_ = false;
  bool end_with_parent_ = false;
};

struct ExitStatus {
  std::optional<int> code;    // present when the child exited normally
  std::optional<int> signal;  // present when a signal ended it
  bool success() const { return code && *code == 0; }
};

// A started child. Dropping it without wait(), detach() or release_pid() kills and reaps it, so no
// child is ever left behind by an early return.
class Child {
 public:
  Child() = default;
  Child(pid_t pid, UniqueFd in, UniqueFd out, UniqueFd err)
      : pid_(pid), stdin_(std::move(in)), stdout_(std::move(out)), stderr_(std::move(err)) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Pipe ends of the streams set to Piped (invalid otherwise); callers may take them.
  UniqueFd& stdin_pipe() { return stdin_; }
  UniqueFd& stdout_pipe() { return stdout_; }
  UniqueFd& stderr_pipe() { return stderr_; }

  std::expected<ExitStatus, std::error_code> wait();
  // Nothing while the child still runs.
  std::expected<std::optional<ExitStatus>, std::error_code> try_wait();
  // SIGKILL; an already reaped child is left alone.
  void kill();
  // Forgets the child without waiting; a reaper thread collects its status so no zombie stays.
  void detach();
  // Hands the process over to the caller, who from then on reaps it (or leaves it to init by
  // exiting first); the Child forgets it and neither kills nor waits for it. Pipe ends stay
  // here. Returns -1 when the child was already reaped, detached or released.
  pid_t release_pid() { return std::exchange(pid_, -1); }

 private:
  void kill_and_reap();
  pid_t pid_ = -1;  // -1 once reaped or detached
  UniqueFd stdin_, stdout_, stderr_;
};

std::expected<Child, std::error_code> spawn(const Command& command);

// Sets (or, without a value, removes) a variable of this process's environment, never while a
// spawn on another thread copies the environment or searches PATH.
void set_environment_variable(const std::string& name, const std::optional<std::string>& value);

struct Output {
  std::string stdout_bytes;
  std::string stderr_bytes;
  ExitStatus status;
};

// Starts the command with standard output and error piped (standard input as the command says),
// drains both pipes together so neither can fill up and stall the child, and waits for the end.
std::expected<Output, std::error_code> output(Command command);

}  // namespace dessaro_core::process
