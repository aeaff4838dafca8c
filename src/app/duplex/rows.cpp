// What the duplex feature adds to the shell's tables: its tab's busy dot and its clear.
#include "app/core/desktop.h"
#include "app/duplex/ops.h"

namespace vestral_desktop::app {

FeatureRows DuplexOps::rows() {
  // The session's job runs from its start until it has ended; `started` outlives the session,
  // so that the last conversation stays readable, and cannot tell.
  static constexpr BusyRow BUSY[] = {
      {"full_duplex",
       [](const Desktop& d) { return d.get<DuplexOps>().state().phase != DuplexPhase::Idle; }},
  };
  static constexpr ClearRow CLEARS[] = {
      {data::domain::Domain::duplex, ClearPlace::Frame,
       [](Desktop& d) { d.get<DuplexOps>().clear(); }, [](const Desktop&) { return false; }},
  };
  return {.busy = BUSY, .clears = CLEARS};
}

}  // namespace vestral_desktop::app
