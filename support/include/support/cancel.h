// A cancellation flag shared between the thread that runs a tool and whoever may stop it.
#pragma once

#include <atomic>
#include <memory>

namespace dessaro_core::cancel {

class Cancel {
 public:
  Cancel() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

  bool is_cancelled() const { return flag_->load(std::memory_order_relaxed); }
  void cancel() const { flag_->store(true, std::memory_order_relaxed); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;  // copies share one flag
};

}  // namespace dessaro_core::cancel
