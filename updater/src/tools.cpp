#include "updater/tools.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "support/guarded_thread.h"
#include "support/process.h"
#include "support/text.h"
#include "support/unique_fd.h"

namespace dessaro_update::desk_tool {

using dessaro_core::UniqueFd;
namespace process = dessaro_core::process;
using dessaro_core::cancel::Cancel;
using dessaro_core::tool::ToolError;
using process::Child;
using process::Stdio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr size_t READ_SIZE = 65536;
constexpr auto POLL = 50ms;
constexpr auto GRACE = 2s;
constexpr auto REAP_POLL = 20ms;

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

// A value handed from a reader thread to the run exactly once. When the sender goes away
// without sending, the receiver sees the channel closed.
template <typename T>
class OneShot {
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::optional<T> value;
    bool closed = false;
  };

 public:
  enum class Got { Value, Closed, Nothing };

  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Sender(Sender&&) noexcept = default;
    Sender(const Sender&) = delete;
    ~Sender() {
      if (!s_) return;
      const std::lock_guard lock(s_->m);
      s_->closed = true;
      s_->cv.notify_all();
    }
    void send(T v) {
      const std::lock_guard lock(s_->m);
      s_->value = std::move(v);
      s_->cv.notify_all();
    }

   private:
    std::shared_ptr<State> s_;
  };

  OneShot() : s_(std::make_shared<State>()) {}
  Sender sender() const { return Sender(s_); }

  // Waits at most `slice`; on Value the result is moved into `out`.
  Got receive_for(std::chrono::nanoseconds slice, T& out) {
    std::unique_lock lock(s_->m);
    s_->cv.wait_for(lock, slice, [&] { return s_->value.has_value() || s_->closed; });
    if (s_->value) {
      out = std::move(*s_->value);
      s_->value.reset();
      s_->closed = true;
      return Got::Value;
    }
    return s_->closed ? Got::Closed : Got::Nothing;
  }

 private:
  std::shared_ptr<State> s_;
};

struct StdoutResult {
  std::string bytes;
  bool overflow = false;
};

ssize_t read_some(int fd, char* buf, size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, buf, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Keeps everything up to the cap; past it, drains the pipe so the writer is not blocked.
StdoutResult read_stdout(int fd) {
  StdoutResult r;
  std::string buf(READ_SIZE, '\0');
  for (;;) {
    const ssize_t n = read_some(fd, buf.data(), buf.size());
    if (n <= 0) return r;
    if (r.overflow) continue;
    if (r.bytes.size() + static_cast<size_t>(n) > STDOUT_CAP) {
      r.overflow = true;
      continue;
    }
    r.bytes.append(buf.data(), static_cast<size_t>(n));
  }
}

// Keeps only the last bytes of the standard error; they end up as trimmed text.
std::string read_tail(int fd) {
  std::string kept;
  std::string buf(READ_SIZE, '\0');
  for (;;) {
    const ssize_t n = read_some(fd, buf.data(), buf.size());
    if (n <= 0) break;
    kept.append(buf.data(), static_cast<size_t>(n));
    if (kept.size() > STDERR_TAIL) kept.erase(0, kept.size() - STDERR_TAIL);
  }
  return std::string(dessaro_core::text::trim(dessaro_core::text::utf8_lossy(kept)));
}

template <typename T, typename Reader>
void read_in_background(UniqueFd pipe, typename OneShot<T>::Sender sender, Reader reader) {
  // A reader that failed drops its sender unsent: the waiting side reads that as a failed read.
  dessaro_core::guarded::start([pipe = std::move(pipe), sender = std::move(sender),
                                reader]() mutable { sender.send(reader(pipe.get())); },
                               dessaro_core::guarded::LOGGED_ONLY)
      .detach();
}

ToolError with_cleanup(ToolError error, std::optional<std::string> kill_error) {
  if (!kill_error) return error;
  return ToolError::with_leftover(std::move(error), std::move(*kill_error));
}

// Gives up on a running child: kills its group, waits briefly, and leaves a reaper behind
// when the child is slow to go.
ToolError put_down(Child& child, ToolError error) {
  std::optional<std::string> kill_error;
  if (::kill(-child.pid(), SIGKILL) != 0 && errno != ESRCH) kill_error = errno_text(errno);
  child.kill();
  const auto until = Clock::now() + GRACE;
  for (;;) {
    const auto reaped = child.try_wait();
    if (!reaped) {
      // Asking failed (someone else reaped it): nothing more to wait for, nothing to kill.
      child.release_pid();
      return with_cleanup(std::move(error), std::move(kill_error));
    }
    if (*reaped) return with_cleanup(std::move(error), std::move(kill_error));
    if (Clock::now() >= until) break;
    std::this_thread::sleep_for(REAP_POLL);
  }
  child.detach();
  return with_cleanup(std::move(error), std::move(kill_error));
}

// Waits for a reader's result after the child exited; a descendant may still hold the pipe.
template <typename T>
std::expected<T, ToolError> collect(OneShot<T>& rx, Clock::time_point deadline, pid_t group,
                                    const Cancel& cancel, std::chrono::nanoseconds timeout) {
  const auto limit = std::max(deadline, Clock::now() + GRACE);
  T out{};
  for (;;) {
    switch (rx.receive_for(POLL, out)) {
      case OneShot<T>::Got::Value:
        return out;
      case OneShot<T>::Got::Closed:
        return std::unexpected(ToolError::TimedOut{timeout});
      case OneShot<T>::Got::Nothing:
        break;
    }
    if (cancel.is_cancelled()) {
      ::kill(-group, SIGKILL);
      return std::unexpected(ToolError::Cancelled{});
    }
    if (Clock::now() >= limit) {
      ::kill(-group, SIGKILL);
      if (rx.receive_for(GRACE, out) == OneShot<T>::Got::Value) return out;
      return std::unexpected(ToolError::TimedOut{timeout});
    }
  }
}

// curl in a group of its own so an abandoned run can kill whatever it started; nothing but its
// standard streams reaches it. It is tied to the thread that runs it, which waits for it to the
// end: a client that quits or is killed takes a running download with it.
std::expected<Child, std::error_code> start(const std::string& program,
                                            const std::vector<std::string>& args) {
  return process::spawn(process::Command(program)
                            .args(args)
                            .stdin_mode(Stdio::Null)
                            .stdout_mode(Stdio::Piped)
                            .stderr_mode(Stdio::Piped)
                            .new_process_group()
                            .close_other_descriptors()
                            .end_with_parent());
}

std::expected<std::string, ToolError> finish(const process::ExitStatus& status, StdoutResult out,
                                             std::string tail) {
  if (out.overflow) return std::unexpected(ToolError::OutputTooLarge{});
  if (status.success()) return std::move(out.bytes);
  std::optional<int32_t> code;
  if (status.code) code = *status.code;
  return std::unexpected(ToolError::Exited{code, std::move(tail)});
}

}  // namespace

std::expected<std::string, ToolError> KelvarnTools::run(
    const std::string& program, const std::vector<std::string>& args,
    std::chrono::nanoseconds timeout, const Cancel& cancel,
    const dessaro_core::tool::Tick& tick) const {
  if (cancel.is_cancelled()) return std::unexpected(ToolError::Cancelled{});
  auto child = start(program, args);
  if (!child) return std::unexpected(ToolError::CannotStart{program, child.error().message()});
  // The group keeps this id after the child is reaped, while descendants may still hold pipes.
  const pid_t group = child->pid();

  OneShot<StdoutResult> out_rx;
  OneShot<std::string> err_rx;
  try {
    read_in_background<StdoutResult>(std::move(child->stdout_pipe()), out_rx.sender(), read_stdout);
    read_in_background<std::string>(std::move(child->stderr_pipe()), err_rx.sender(), read_tail);
  } catch (const std::system_error& e) {
    // Without a reader the output cannot be captured and the child could block on a full pipe.
    return std::unexpected(put_down(*child, ToolError::Io{e.what()}));
  }

  const auto deadline = Clock::now() + timeout;
  process::ExitStatus status;
  for (;;) {
    const auto reaped = child->try_wait();
    if (!reaped && reaped.error() == std::errc::interrupted) continue;
    if (!reaped) return std::unexpected(put_down(*child, ToolError::Io{reaped.error().message()}));
    if (*reaped) {
      status = **reaped;
      break;
    }
    if (cancel.is_cancelled()) return std::unexpected(put_down(*child, ToolError::Cancelled{}));
    if (Clock::now() >= deadline)
      return std::unexpected(put_down(*child, ToolError::TimedOut{timeout}));
    if (tick) {
      if (auto stop = tick()) return std::unexpected(put_down(*child, std::move(*stop)));
    }
    std::this_thread::sleep_for(POLL);
  }

  auto out = collect(out_rx, deadline, group, cancel, timeout);
  if (!out) return std::unexpected(out.error());
  auto tail = collect(err_rx, deadline, group, cancel, timeout);
  if (!tail) return std::unexpected(tail.error());
  return finish(status, std::move(*out), std::move(*tail));
}

}  // namespace dessaro_update::desk_tool
