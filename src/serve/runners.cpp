#include "serve/runners.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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

// The count of commands started that may change what a read answers (every command that is no
// joinable read, and every change of the environment), so that a read never joins a run that began
// before one of them.
std::atomic<uint64_t>& writes() {
  static std::atomic<uint64_t> n{0};
  return n;
}

void count_write() { writes().fetch_add(1, std::memory_order_acq_rel); }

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

// A started one-shot command, its pipes read as the data comes.
class Running {
 public:
  static std::expected<std::unique_ptr<Running>, RunFailure> start(const Command& command) {
    auto started_child = Listed::start(command);
    if (!started_child)
      return std::unexpected(RunFailure{RunFailure::Kind::NotStarted, started_child.error()});
    return std::unique_ptr<Running>(new Running(std::move(*started_child), command.arguments()));
  }

  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  // The outcome once the child has ended (what it wrote, its status), else nothing.
  std::optional<std::expected<Output, RunFailure>> outcome() {
    const auto ended = has_ended(listed_->pid());
    if (!ended) {
      kill();
      kelvarn_common::log::logger("serve::engine")
          ->warn("等引擎命令 {} 结束时出错，已终止: {}", args_for_log(args_),
                 ended.error().message());
      return std::unexpected(RunFailure{RunFailure::Kind::WaitFailed, ended.error()});
    }
    if (!*ended) return std::nullopt;
    // What the child wrote before it ended; a pipe that a grandchild keeps open is not waited
    // for.
    for (size_t i = 0; i < pipes_.size(); ++i) read_available(*pipes_[i], *sinks_[i]);
    auto status = listed_->reap();
    if (!status) return std::unexpected(RunFailure{RunFailure::Kind::WaitFailed, status.error()});
    out_.status = *status;
    return std::move(out_);
  }

  // Waits at most `wait` for output or for the child's end, and reads what came. A child closes
  // its pipes as it exits, a moment before it has ended: watching the child itself, the wait ends
  // with it rather than at the next look.
  void read_for(std::chrono::milliseconds wait) {
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    for (auto* fd : pipes_)
      if (fd->valid()) fds[n++] = {fd->get(), POLLIN, 0};
    if (ended_watch_.valid()) fds[n++] = {ended_watch_.get(), POLLIN, 0};
    if (n == 0) {
      std::this_thread::sleep_for(wait);
      return;
    }
    if (::poll(fds.data(), n, static_cast<int>(wait.count())) > 0)
      for (size_t i = 0; i < pipes_.size(); ++i) read_available(*pipes_[i], *sinks_[i]);
  }

  // Kills and reaps the child.
  void kill() {
    listed_->child().kill();
    (void)listed_->reap();
  }

  // `limit` ran out: kills the child and says so.
  RunFailure time_out(std::chrono::milliseconds limit) {
    kill();
    kelvarn_common::log::logger("serve::engine")
        ->warn("引擎命令 {} 超过 {} 未返回，已终止", args_for_log(args_), seconds_text(limit));
    return RunFailure{RunFailure::Kind::TimedOut, {}};
  }

  std::chrono::steady_clock::time_point started() const { return started_; }

 private:
  Running(std::unique_ptr<Listed> listed, std::vector<std::string> args)
      : listed_(std::move(listed)), args_(std::move(args)) {
    Child& child = listed_->child();
    child.stdin_pipe().reset();
    for (auto* fd : pipes_) set_nonblocking(*fd);
    // Readable once the child has ended; opened before anything can reap the child, so the number
    // still names it. Where the kernel has no such descriptor, the wait looks again at each
    // interval instead.
    ended_watch_ =
        dessaro_core::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, listed_->pid(), 0)));
  }

  std::unique_ptr<Listed> listed_;
  dessaro_core::UniqueFd ended_watch_;
  std::vector<std::string> args_;  // for the warnings
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  Output out_;
  std::array<dessaro_core::UniqueFd*, 2> pipes_{&listed_->child().stdout_pipe(),
                                                &listed_->child().stderr_pipe()};
  std::array<std::string*, 2> sinks_{&out_.stdout_bytes, &out_.stderr_bytes};
};

// How long to wait for output before the next look at the child, the cancel flag and `deadline`.
std::chrono::milliseconds next_look(std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto wait = POLL_INTERVAL;
  if (deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          *deadline - std::chrono::steady_clock::now()) +
                      std::chrono::milliseconds(1);
    wait = std::clamp(left, std::chrono::milliseconds(0), wait);
  }
  return wait;
}

// Runs a command that no other caller shares.
std::expected<Output, RunFailure> run_alone(const Command& command, TimeLimit limit,
                                            const dessaro_core::cancel::Cancel* cancel) {
  auto started = Running::start(command);
  if (!started) return std::unexpected(started.error());
  Running& run = **started;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (limit) deadline = run.started() + *limit;
  for (;;) {
    if (auto outcome = run.outcome()) return std::move(*outcome);
    if (cancel && cancel->is_cancelled()) {
      run.kill();
      return std::unexpected(RunFailure{RunFailure::Kind::Cancelled, {}});
    }
    if (deadline && std::chrono::steady_clock::now() >= *deadline)
      return std::unexpected(run.time_out(*limit));
    run.read_for(next_look(deadline));
  }
}

// What makes two commands identical: the same program, arguments, environment and streams.
struct ReadKey {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> environment;
  std::array<Stdio, 3> streams;
  auto operator<=>(const ReadKey&) const = default;
};

// A run of a joinable read and the callers it answers. Guarded by SharedReads::mu.
struct SharedRun {
  uint64_t writes = 0;               // writes() when it began
  bool driving = false;              // a caller is starting the child or reading its pipes
  std::unique_ptr<Running> running;  // once started
  std::optional<std::expected<Output, RunFailure>> outcome;  // once ended
  uint64_t askers = 0;       // callers that joined, the first included; each has a ticket
  uint64_t next_served = 0;  // the ticket whose turn it is to take the outcome
  std::set<uint64_t> gone;   // tickets that gave up before the outcome came
  uint64_t left = 0;         // callers still waiting (not served, not gone)
};

// The joinable reads running now, by what makes them identical.
struct SharedReads {
  std::mutex mu;
  std::condition_variable changed;
  size_t waiters = 0;  // callers waiting on a run that another caller started
  std::map<ReadKey, std::shared_ptr<SharedRun>> running;
};

SharedReads& shared_reads() {
  static auto* s = new SharedReads;
  return *s;
}

// The outcome for one caller of `run`; the last one served takes it, the others a copy.
std::expected<Output, RunFailure> serve_outcome(SharedRun& run) {
  --run.left;
  ++run.next_served;
  while (run.gone.contains(run.next_served)) ++run.next_served;
  if (run.left == 0) return std::move(*run.outcome);
  return *run.outcome;
}

// Runs `command`, a joinable read, sharing the run with every identical read asked while it runs:
// each caller waits within its own `limit` and `cancel`, and takes the run's outcome in the order
// they asked. Whichever caller is waiting reads the child's pipes, so the run goes on when the one
// that started it gives up; once every caller has given up, the child is killed.
std::expected<Output, RunFailure> run_shared(const Command& command, TimeLimit limit,
                                             const dessaro_core::cancel::Cancel* cancel) {
  SharedReads& s = shared_reads();
  ReadKey key{command.program(),
              command.arguments(),
              command.child_environment(),
              {command.stdin_stream(), command.stdout_stream(), command.stderr_stream()}};
  const auto asked = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (limit) deadline = asked + *limit;

  std::unique_lock lock(s.mu);
  const uint64_t writes_asked = writes().load(std::memory_order_acquire);
  std::shared_ptr<SharedRun> run;
  bool joined = false;
  for (;;) {
    const auto it = s.running.find(key);
    if (it == s.running.end() || it->second->outcome) break;
    if (it->second->writes >= writes_asked) {
      run = it->second;
      joined = true;
      ++s.waiters;
      break;
    }
    // The identical run began before a change this caller must see, so it cannot answer it; it
    // is waited out rather than run beside, and the read starts afresh when it ends (or is
    // joined, if another caller started it after the change).
    const bool cancelled = cancel && cancel->is_cancelled();
    if (cancelled || (deadline && std::chrono::steady_clock::now() >= *deadline))
      return std::unexpected(
          RunFailure{cancelled ? RunFailure::Kind::Cancelled : RunFailure::Kind::TimedOut, {}});
    ++s.waiters;
    s.changed.wait_for(lock, next_look(deadline));
    --s.waiters;
  }
  if (!run) {
    run = std::make_shared<SharedRun>();
    run->writes = writes().load(std::memory_order_acquire);
    run->driving = true;
    s.running.insert_or_assign(key, run);
  }
  const uint64_t ticket = run->askers++;
  ++run->left;

  // The run is over: no later caller joins it.
  const auto finish = [&](std::expected<Output, RunFailure> outcome) {
    run->outcome = std::move(outcome);
    run->running.reset();
    if (const auto it = s.running.find(key); it != s.running.end() && it->second == run)
      s.running.erase(it);
    s.changed.notify_all();
  };

  if (!joined) {
    lock.unlock();
    std::expected<std::unique_ptr<Running>, RunFailure> started = std::unexpected(RunFailure{
        RunFailure::Kind::NotStarted, std::make_error_code(std::errc::not_enough_memory)});
    try {
      started = Running::start(command);
    } catch (...) {  // the failure above; the callers that joined must not wait for a start
    }
    lock.lock();
    run->driving = false;
    if (started)
      run->running = std::move(*started);
    else
      finish(std::unexpected(started.error()));
    s.changed.notify_all();
  }

  for (;;) {
    if (run->outcome) {
      if (run->next_served == ticket) {
        if (joined) --s.waiters;
        auto out = serve_outcome(*run);
        s.changed.notify_all();
        return out;
      }
      s.changed.wait(lock);
      continue;
    }
    const bool cancelled = cancel && cancel->is_cancelled();
    if (cancelled || (deadline && std::chrono::steady_clock::now() >= *deadline)) {
      if (joined) --s.waiters;
      run->gone.insert(ticket);
      while (run->gone.contains(run->next_served)) ++run->next_served;
      const RunFailure mine{cancelled ? RunFailure::Kind::Cancelled : RunFailure::Kind::TimedOut,
                            {}};
      if (--run->left == 0 && !run->driving) {
        // Nobody waits for the answer any more.
        std::unique_ptr<Running> child = std::move(run->running);
        finish(std::unexpected(mine));
        lock.unlock();
        if (!child) return std::unexpected(mine);
        if (cancelled) {
          child->kill();
          return std::unexpected(mine);
        }
        return std::unexpected(child->time_out(*limit));
      }
      return std::unexpected(mine);
    }
    if (run->driving) {
      s.changed.wait_for(lock, next_look(deadline));
      continue;
    }
    run->driving = true;
    Running& child = *run->running;
    lock.unlock();
    std::optional<std::expected<Output, RunFailure>> outcome;
    try {
      outcome = child.outcome();
      if (!outcome) child.read_for(next_look(deadline));
    } catch (...) {
      child.kill();
      outcome = std::unexpected(
          RunFailure{RunFailure::Kind::WaitFailed, std::make_error_code(std::errc::io_error)});
    }
    lock.lock();
    run->driving = false;
    if (outcome)
      finish(std::move(*outcome));
    else
      s.changed.notify_all();
  }
}

}  // namespace

bool joinable_read(const std::vector<std::string>& args) {
  // "*" stands for one value, "..." for any further arguments (the discover view's filters).
  static const std::vector<std::vector<std::string_view>> READS = {
      {"--version"},
      {"config", "show", "--json"},
      {"config", "model", "show", "*", "--json"},
      {"list", "--json"},
      {"list", "--json", "--view", "discover", "..."},
      {"serve", "status", "--json"},
      {"serve", "sched", "--json"},
      {"host", "probe", "--json"},
      {"--json", "abilities"},
      {"--json", "backends", "list"},
      {"--json", "volume", "list"},
      {"--json", "log", "stats", "memory"},
      {"--json", "log", "stats", "speed", "--model", "*"},
      {"--json", "import", "list"},
      {"--json", "finetune", "recipes"},
      {"--json", "finetune", "models"},
      {"kb", "list", "--json"},
      {"kb", "digest", "*", "--list", "--model", "*", "--json"},
  };
  const auto fits = [&](const std::vector<std::string_view>& pattern) {
    for (size_t i = 0; i < pattern.size(); ++i) {
      if (pattern[i] == "...") return true;
      if (i >= args.size() || (pattern[i] != "*" && pattern[i] != args[i])) return false;
    }
    return args.size() == pattern.size();
  };
  return std::ranges::any_of(READS, fits);
}

std::expected<Output, RunFailure> run_command(const Command& command, TimeLimit limit,
                                              const dessaro_core::cancel::Cancel* cancel) {
  const auto plain = [](Stdio mode) { return mode != Stdio::File; };
  const bool read = joinable_read(command.arguments()) && command.stdin_stream() != Stdio::Piped &&
                    plain(command.stdout_stream()) && plain(command.stderr_stream()) &&
                    !command.starts_new_process_group() && !command.ends_with_parent();
  if (read) return run_shared(command, limit, cancel);
  count_write();
  return run_alone(command, limit, cancel);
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
  return engine_cmd_capture(args, limit);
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
  auto out = run_command(command, limit);
  if (!out || !out->status.success()) return std::nullopt;
  return std::move(out->stdout_bytes);
}

}  // namespace serve::engine
