// A job slot: at most one running child process behind a mutex. A background task puts a child
// in; a stop or the state's tear-down takes it out and kills and reaps it.
#pragma once

#include <mutex>
#include <optional>

#include "support/process.h"

namespace vestral_desktop::app {

class JobSlot {
 public:
  void put(dessaro_core::process::Child child) {
    std::lock_guard lock(mutex_);
    child_.emplace(std::move(child));
  }
  std::optional<dessaro_core::process::Child> take() {
    std::lock_guard lock(mutex_);
    std::optional<dessaro_core::process::Child> out = std::move(child_);
    child_.reset();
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
};

}  // namespace vestral_desktop::app
