// The pre-download self-check of a flagship model (a row of the layer table): opening it from the
// engine's first download check, choosing and re-checking a volume, measuring its speed,
// registering another drive and confirming. Engine calls run on the thread pool; a result applies
// only to the same opening (generation) and, for checks, the same selected volume.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/core/feature.h"
#include "app/selfcheck/state.h"

namespace vestral_desktop::app {

inline std::atomic<uint64_t> SELFCHECK_GENERATION{0};

class SelfCheckOps : public FeatureOps<SelfCheckState> {
 public:
  using FeatureOps::FeatureOps;
  void open(const std::string& model) { edit().model = model; }
  // Opens after the engine answered a download check with "frontier".
  void open_frontier(const std::string& model, const serve::jobs::preflight::Frontier& check,
                     std::vector<serve::jobs::VolumeChoice> engine_volumes,
                     uint64_t model_size_bytes, bool experimental_model);
  void close() {
    if (s_.model) edit() = SelfCheckState{};
  }
  void set_risk_ack(bool ack);
  void select_frontier_volume(const std::string& id);
  void recheck_selected_volume();
  void probe_disk_speed();
  void pick_frontier_volume();
  // Starts the download onto the selected volume (check skipped, confirmed) when every
  // precondition holds; the self-check stays open while another download runs.
  void confirm_selfcheck_download();

  // Registers `folder` for the open self-check of `generation` (the folder dialog's answer).
  void register_volume(uint64_t generation, const std::string& folder);
};

}  // namespace vestral_desktop::app
