// A job slot: at most one running child process behind a mutex. A background task puts a child
// in; a stop or the state's tear-down takes it out and kills and reaps it.
#pragma once

#include <signal.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "support/process.h"

namespace vestral_desktop::app {

class JobSlot {
 public:
  enum class Poll { Empty, Running, Succeeded, Failed };

  // An older child still held is killed and reaped before the new one takes its place.
  void put(dessaro_core::process::Child child) {
    std::optional<dessaro_core::process::Child> old;
    {
      std::lock_guard lock(mutex_);
      pid_ = child.pid();
      old = std::exchange(child_, std::move(child));
    }
    if (old) {
      old->kill();
      (void)old->wait();
    }
  }
  // Puts the child in only while `still()` holds, asked under the lock, so a stop that changes
  // what `still` reads and then empties the slot cannot miss it; otherwise the child comes back.
  template <typename Still>
  std::optional<dessaro_core::process::Child> put_if(dessaro_core::process::Child child,
                                                     Still still) {
    std::optional<dessaro_core::process::Child> old;
    {
      std::lock_guard lock(mutex_);
      if (!still()) return child;
      pid_ = child.pid();
      old = std::exchange(child_, std::move(child));
    }
    if (old) {
      old->kill();
      (void)old->wait();
    }
    return std::nullopt;
  }
  std::optional<dessaro_core::process::Child> take() {
    std::lock_guard lock(mutex_);
    std::optional<dessaro_core::process::Child> out = std::move(child_);
    child_.reset();
    pid_ = -1;
    return out;
  }
  // Takes the child out only when it is the process `pid` (a newer run's child stays).
  std::optional<dessaro_core::process::Child> take_if(pid_t pid) {
    std::lock_guard lock(mutex_);
    if (!child_ || child_->pid() != pid) return std::nullopt;
    std::optional<dessaro_core::process::Child> out = std::move(child_);
    child_.reset();
    return out;
  }
  bool occupied() const {
    std::lock_guard lock(mutex_);
    return child_.has_value();
  }
  // Whether the held child has ended, without waiting; a failed query counts as a failure.
  Poll poll() {
    std::lock_guard lock(mutex_);
    if (!child_) return Poll::Empty;
    const auto status = child_->try_wait();
    if (!status) return Poll::Failed;
    if (!*status) return Poll::Running;
    return (*status)->success() ? Poll::Succeeded : Poll::Failed;
  }
  // What `check_ended` found for the child started as `pid`.
  struct Check {
    enum class Kind { Gone, Running, Ended } kind;
    // The exit status when it ended; none when the status could not be read.
    std::optional<dessaro_core::process::ExitStatus> status;
  };
  // Under one lock: whether the slot still holds the child started as `pid` and whether it has
  // ended; an ended child is taken out in the same step, so a stop racing the check finds it gone.
  Check check_ended(pid_t pid) {
    std::lock_guard lock(mutex_);
    if (!child_ || pid_ != pid) return {Check::Kind::Gone, std::nullopt};
    const auto status = child_->try_wait();
    if (status && !*status) return {Check::Kind::Running, std::nullopt};
    child_.reset();
    pid_ = -1;
    if (!status) return {Check::Kind::Ended, std::nullopt};
    return {Check::Kind::Ended, **status};
  }
  // Takes the child out only when it is still the one started as `pid`, then kills and reaps it.
  bool kill_if(pid_t pid) {
    std::optional<dessaro_core::process::Child> child;
    {
      std::lock_guard lock(mutex_);
      if (!child_ || pid_ != pid) return false;
      child = std::move(child_);
      child_.reset();
      pid_ = -1;
    }
    child->kill();
    (void)child->wait();
    return true;
  }
  // Asks the held child to end (SIGTERM); kills it when the signal cannot be sent. The child stays
  // in the slot for the next poll.
  void terminate() {
    std::lock_guard lock(mutex_);
    if (!child_ || child_->pid() <= 0) return;
    if (::kill(child_->pid(), SIGTERM) != 0) child_->kill();
  }
  // Sends `sig` to the held child and leaves it in the slot (a graceful stop's SIGTERM, or a
  // SIGKILL whose end the next check sees); false when the slot is empty. The child is reaped only
  // under this lock, so the signal cannot reach a process id the system has handed on.
  bool signal(int sig) {
    std::lock_guard lock(mutex_);
    if (!child_ || child_->pid() <= 0) return false;
    (void)::kill(child_->pid(), sig);
    return true;
  }
  // Takes the child out and asks it to end (SIGTERM), so it can finish what it is writing; kills it
  // when it has not ended within `grace`, and reaps it either way. Blocks for at most `grace`: for
  // a state's tear-down.
  void end_within(std::chrono::milliseconds grace) {
    std::optional<dessaro_core::process::Child> child = take();
    if (!child) return;
    if (child->pid() > 0) (void)::kill(child->pid(), SIGTERM);
    const auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - since < grace) {
      const auto status = child->try_wait();
      if (!status || *status) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    child->kill();
    (void)child->wait();
  }
  // Takes the child out, kills it and waits for it; true when there was one.
  bool kill_and_reap() {
    std::optional<dessaro_core::process::Child> child = take();
    if (!child) return false;
    child->kill();
    (void)child->wait();
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<dessaro_core::process::Child> child_;
  pid_t pid_ = -1;  // the held child's id, kept after a poll has reaped it
};

}  // namespace vestral_desktop::app
