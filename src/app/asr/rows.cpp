// What the asr feature adds to the shell's tables: its tab's busy dot and its clear.
#include "app/asr/ops.h"
#include "app/asr_batch/ops.h"
#include "app/core/desktop.h"

namespace vestral_desktop::app {

FeatureRows AsrOps::rows() {
  static constexpr BusyRow BUSY[] = {
      {"transcribe",
       [](const Desktop& d) {
         const auto& s = d.get<AsrOps>().state();
         return s.busy || s.diarizing || d.get<AsrBatchOps>().state().running;
       }},
  };
  // The transcript is cleared only between runs and speaker passes.
  static constexpr ClearRow CLEARS[] = {
      {data::domain::Domain::asr, ClearPlace::Frame, [](Desktop& d) { d.get<AsrOps>().clear(); },
       [](const Desktop& d) {
         const auto& s = d.get<AsrOps>().state();
         return s.busy || s.diarizing;
       }},
  };
  return {.busy = BUSY, .clears = CLEARS};
}

}  // namespace vestral_desktop::app
