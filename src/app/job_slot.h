// A job slot: at most one running child process behind a mutex. A background task puts a child
// in; a stop or the state's tear-down takes it out and kills and reaps it.
#pragma once

#include <mutex>
#include <optional>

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
