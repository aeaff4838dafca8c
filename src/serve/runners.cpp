#include "serve/runners.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "common/log.h"
#include "serve/stderr_clean.h"
#include "support/text.h"

namespace serve::engine {

using dessaro_core::process::Child;
using dessaro_core::process::Command;
using dessaro_core::process::Output;
using dessaro_core::process::Stdio;

namespace {

// How often a running command is looked at while its pipes are quiet.
constexpr std::chrono::milliseconds POLL_INTERVAL{20};
// How long quitting waits for the runners to reap the commands it killed.
constexpr std::chrono::milliseconds REAP_WAIT{2000};

// The one-shot commands still running, for shut_down_commands.
struct Registry {
  std::mutex mu;
  std::condition_variable reaped;
  std::unordered_set<pid_t> killable;  // started and not yet reaped
  size_t running = 0;                  // started and not yet past their reaping
  bool closed = false;                 // quitting: nothing starts any more
};

// Never destroyed: background threads may still finish a command while the process exits.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

// A started child on the list. It leaves the list before it is reaped, and both happen under the
// list's lock or in that order, so a kill from shut_down_commands never reaches a process id the
// system has already handed to someone else.
class Listed {
 public:
  // An error when the client is quitting or the start failed.
  static std::expected<std::unique_ptr<Listed>, std::error_code> start(const Command& command) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    if (r.closed) return std::unexpected(std::make_error_code(std::errc::operation_canceled));
    auto child = dessaro_core::process::spawn(command);
    if (!child) return std::unexpected(child.error());
    r.killable.insert(child->pid());
    ++r.running;
    return std::unique_ptr<Listed>(new Listed(std::move(*child)));
  }

  Listed(const Listed&) = delete;
  Listed& operator=(const Listed&) = delete;

  ~Listed() {
    unlist();
    child_ = Child();  // kills and reaps a child that still runs
    Registry& r = registry();
    {
      std::lock_guard lock(r.mu);
      --r.running;
    }
    r.reaped.notify_all();
  }

  Child& child() { return child_; }
  pid_t pid() const { return pid_; }

  // Off the list, then reaped; call once the child has ended or was killed.
  std::expected<dessaro_core::process::ExitStatus, std::error_code> reap() {
    unlist();
    return child_.wait();
  }

 private:
  explicit Listed(Child child) : child_(std::move(child)), pid_(child_.pid()) {}

  void unlist() {
    if (pid_ < 0) return;
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    r.killable.erase(pid_);
    pid_ = -1;
  }

  Child child_;
  pid_t pid_;
};

Command base_command(const std::vector<std::string>& args) {
  Command command = engine_cli_command();
  command.args(args).env_remove("KELVARN_PARENT_PID").stdin_mode(Stdio::Null);
  return command;
}

i18n::Message unreachable() { return i18n::Message::tr("serve.err.unreachable_plain"); }
i18n::Message timed_out() { return i18n::Message::tr("serve.err.timed_out"); }

// Reads what a non-blocking pipe holds now; closes it at its end or on a read error.
void read_available(dessaro_core::UniqueFd& fd, std::string& sink) {
  char buf[16384];
  while (fd.valid()) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      sink.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      fd.reset();
    }
  }
}

void set_nonblocking(const dessaro_core::UniqueFd& fd) {
  if (!fd.valid()) return;
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
}

// Whether the child has ended, without reaping it; an error when that cannot be known.
std::expected<bool, std::error_code> has_ended(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
      return info.si_pid == pid;
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
  }
}

std::string seconds_text(std::chrono::milliseconds limit) {
  return fmt::format("{}s", std::chrono::duration<double>(limit).count());
}

// The shared reads running now, by their arguments, and a count of the other commands started,
// which tells a read whether the run it could join began before a command that may have changed
// the answer.
struct SharedReads {
  struct Run {
    uint64_t id;
    uint64_t writes;  // `writes` when the run began
    std::shared_future<std::optional<std::string>> answer;
  };
  std::mutex mu;
  uint64_t next_id = 0;
  uint64_t writes = 0;
  size_t waiters = 0;
  std::map<std::vector<std::string>, Run> running;
};

SharedReads& shared_reads() {
  static auto* s = new SharedReads;
  return *s;
}

void count_write() {
  SharedReads& s = shared_reads();
  std::lock_guard lock(s.mu);
  ++s.writes;
}

}  // namespace

std::string args_for_log(const std::vector<std::string>& args) {
  std::string s = "[";
  for (size_t i = 0; i < args.size(); ++i) s += (i ? ", \"" : "\"") + args[i] + "\"";
  return s + "]";
}

std::string RunFailure::text() const {
  if (error) return error.message();
  return kind == Kind::Cancelled ? "cancelled" : "timed out";
}

namespace {
// run_command without counting the command as one that may change what reads answer.
std::expected<Output, RunFailure> run_listed(const Command& command, TimeLimit limit,
                                             const dessaro_core::cancel::Cancel* cancel = nullptr) {
  auto started_child = Listed::start(command);
  if (!started_child)
    return std::unexpected(RunFailure{RunFailure::Kind::NotStarted, started_child.error()});
  const std::unique_ptr<Listed> listed = std::move(*started_child);
  Child& child = listed->child();
  child.stdin_pipe().reset();
  std::array<dessaro_core::UniqueFd*, 2> pipes{&child.stdout_pipe(), &child.stderr_pipe()};
  for (auto* fd : pipes) set_nonblocking(*fd);

  Output out;
  std::array<std::string*, 2> sinks{&out.stdout_bytes, &out.stderr_bytes};
  const auto log = kelvarn_common::log::logger("serve::engine");
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    const auto ended = has_ended(listed->pid());
    if (!ended) {
      child.kill();
      (void)listed->reap();
      log->warn("等引擎命令 {} 结束时出错，已终止: {}", args_for_log(command.arguments()),
                ended.error().message());
      return std::unexpected(RunFailure{RunFailure::Kind::WaitFailed, ended.error()});
    }
    if (*ended) {
      // What the child wrote before it ended; a pipe that a grandchild keeps open is not waited
      // for.
      for (size_t i = 0; i < pipes.size(); ++i) read_available(*pipes[i], *sinks[i]);
      auto status = listed->reap();
      if (!status) return std::unexpected(RunFailure{RunFailure::Kind::WaitFailed, status.error()});
      out.status = *status;
      return out;
    }
    if (cancel && cancel->is_cancelled()) {
      child.kill();
      (void)listed->reap();
      return std::unexpected(RunFailure{RunFailure::Kind::Cancelled, {}});
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (limit && elapsed >= *limit) {
      child.kill();
      (void)listed->reap();
      log->warn("引擎命令 {} 超过 {} 未返回，已终止", args_for_log(command.arguments()),
                seconds_text(*limit));
      return std::unexpected(RunFailure{RunFailure::Kind::TimedOut, {}});
    }

    // Wait for output or the next look, whichever comes first, never past the limit.
    auto wait = POLL_INTERVAL;
    if (limit) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*limit - elapsed) +
                        std::chrono::milliseconds(1);
      wait = std::min(wait, left);
    }
    std::array<pollfd, 2> fds{};
    nfds_t n = 0;
    for (auto* fd : pipes)
      if (fd->valid()) fds[n++] = {fd->get(), POLLIN, 0};
    if (n == 0) {
      std::this_thread::sleep_for(wait);
      continue;
    }
    if (::poll(fds.data(), n, static_cast<int>(wait.count())) > 0)
      for (size_t i = 0; i < pipes.size(); ++i) read_available(*pipes[i], *sinks[i]);
  }
}

}  // namespace

std::expected<Output, RunFailure> run_command(const Command& command, TimeLimit limit,
                                              const dessaro_core::cancel::Cancel* cancel) {
  count_write();
  return run_listed(command, limit, cancel);
}

void shut_down_commands() {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  r.closed = true;
  for (const pid_t pid : r.killable) ::kill(pid, SIGKILL);
  r.reaped.wait_for(lock, REAP_WAIT, [&] { return r.running == 0; });
}

Command engine_cmd(const std::vector<std::string>& args) {
  Command command = base_command(args);
  command.stdout_mode(Stdio::Null).stderr_mode(Stdio::Null);
  return command;
}

void start_detached(const std::vector<std::string>& args) {
  const Command command = engine_cmd(args);
  count_write();
  if (auto child = dessaro_core::process::spawn(command)) child->detach();
}

void set_env_var(const std::string& name, const std::optional<std::string>& value) {
  dessaro_core::process::set_environment_variable(name, value);
}

void run_blocking(const std::vector<std::string>& args, TimeLimit limit) {
  (void)run_command(engine_cmd(args), limit);
}

std::expected<Output, i18n::Message> engine_output(const std::vector<std::string>& args,
                                                   TimeLimit limit,
                                                   const dessaro_core::cancel::Cancel* cancel) {
  Command command = base_command(args);
  command.stdout_mode(Stdio::Piped).stderr_mode(Stdio::Piped);
  auto out = run_command(command, limit, cancel);
  if (!out)
    return std::unexpected(out.error().kind == RunFailure::Kind::TimedOut ? timed_out()
                                                                          : unreachable());
  return std::move(*out);
}

std::expected<std::string, i18n::Message> engine_run(const std::vector<std::string>& args,
                                                     TimeLimit limit,
                                                     const dessaro_core::cancel::Cancel* cancel) {
  auto out = engine_output(args, limit, cancel);
  if (!out) return std::unexpected(out.error());
  if (!out->status.success())
    return std::unexpected(i18n::Message::verbatim(cli_stderr_error(out->stderr_bytes)));
  return std::string(dessaro_core::text::trim(dessaro_core::text::utf8_lossy(out->stdout_bytes)));
}

std::expected<std::string, i18n::Message> engine_capture(const std::vector<std::string>& args,
                                                         TimeLimit limit) {
  Command command = base_command(args);
  command.stdout_mode(Stdio::Piped).stderr_mode(Stdio::Piped);
  auto out = run_command(command, limit);
  if (!out) {
    if (out.error().kind == RunFailure::Kind::TimedOut) return std::unexpected(timed_out());
    if (!out.error().error) return std::unexpected(unreachable());
    return std::unexpected(
        unreachable().with_detail(i18n::Message::verbatim(out.error().error.message())));
  }
  if (!out->status.success())
    return std::unexpected(
        unreachable().with_detail(i18n::Message::verbatim(cli_stderr_error(out->stderr_bytes))));
  return std::move(out->stdout_bytes);
}

std::optional<std::string> engine_cmd_capture(const std::vector<std::string>& args,
                                              TimeLimit limit) {
  auto out = engine_capture(args, limit);
  if (!out) return std::nullopt;
  return std::move(*out);
}

void give_back_after_large_reply(size_t reply_bytes) {
  if (reply_bytes >= LARGE_REPLY_BYTES) malloc_trim(0);
}

std::optional<std::string> engine_read(const std::vector<std::string>& args, TimeLimit limit) {
  SharedReads& s = shared_reads();
  std::promise<std::optional<std::string>> mine;
  std::shared_future<std::optional<std::string>> theirs;
  uint64_t id = 0;
  {
    std::lock_guard lock(s.mu);
    const auto it = s.running.find(args);
    if (it != s.running.end() && it->second.writes == s.writes) {
      theirs = it->second.answer;
      ++s.waiters;
    } else {
      id = ++s.next_id;
      s.running.insert_or_assign(args, SharedReads::Run{id, s.writes, mine.get_future().share()});
    }
  }
  if (theirs.valid()) {
    const bool ready = !limit || theirs.wait_for(*limit) == std::future_status::ready;
    {
      std::lock_guard lock(s.mu);
      --s.waiters;
    }
    if (!ready) return std::nullopt;
    return theirs.get();
  }
  auto finish = [&] {
    std::lock_guard lock(s.mu);
    const auto it = s.running.find(args);
    if (it != s.running.end() && it->second.id == id) s.running.erase(it);
  };
  std::optional<std::string> answer;
  try {
    Command command = base_command(args);
    command.stdout_mode(Stdio::Piped).stderr_mode(Stdio::Piped);
    auto out = run_listed(command, limit);
    if (out && out->status.success()) answer = std::move(out->stdout_bytes);
  } catch (...) {
    finish();
    mine.set_exception(std::current_exception());
    throw;
  }
  finish();
  mine.set_value(answer);
  return answer;
}

size_t shared_read_waiters() {
  SharedReads& s = shared_reads();
  std::lock_guard lock(s.mu);
  return s.waiters;
}

std::optional<std::string> engine_cmd_capture_within(const std::vector<std::string>& args,
                                                     std::chrono::milliseconds limit) {
  Command command = base_command(args);
  command.stdout_mode(Stdio::Piped).stderr_mode(Stdio::Null);
  // Only reads run through here (the capability list, the scheduler): they change nothing.
  auto out = run_listed(command, limit);
  if (!out || !out->status.success()) return std::nullopt;
  return std::move(out->stdout_bytes);
}

}  // namespace serve::engine
