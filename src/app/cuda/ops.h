// The CUDA backend offer: downloads the recommended backend as a tied job and follows its log
// every second, or hides the offer and tells the engine to stop making it. The engine page draws
// the card; the engine refresh hands the recommendation in through set_offer.
#pragma once

#include <QTimer>
#include <filesystem>
#include <optional>
#include <string>

#include "app/core/feature.h"
#include "app/core/job_slot.h"
#include "app/cuda/state.h"
#include "serve/bench_calls.h"

namespace vestral_desktop::app {

class CudaOps : public FeatureOps<CudaState> {
 public:
  explicit CudaOps(Desktop& d);

  // The engine's recommendation as the engine refresh read it; kept while a download runs.
  void set_offer(std::optional<std::string> backend);
  void download(const std::string& backend);
  void dismiss();
  void end_run() override;

  void set_poll_interval_ms(int ms) { poll_.setInterval(ms); }

 private:
  void tick();
  void finish(std::optional<Said> error);

  JobSlot slot_;
  QTimer poll_;
  std::optional<std::filesystem::path> log_;
  std::optional<serve::cuda::LogWatch> watch_;  // the log, read a poll at a time
};

}  // namespace vestral_desktop::app
