// What the engine feature adds to the shell's tables: what entering the engine page reads and the
// first read and start of the engine.
#include "app/core/desktop.h"
#include "app/engine/ops.h"

namespace vestral_desktop::app {

FeatureRows EngineOps::rows() {
  static constexpr PageEntryRow ENTRIES[] = {
      {nav::Page::Engine, [](Desktop& d, bool) { d.get<EngineOps>().refresh(); }},
  };
  static constexpr StartupRow STARTUP[] = {
      {"refresh_engine", [](Desktop& d) { d.get<EngineOps>().refresh(); }},
      {"autostart_engine_on_launch", [](Desktop& d) { d.get<EngineOps>().autostart_on_launch(); }},
  };
  return {.page_entries = ENTRIES, .startup = STARTUP};
}

}  // namespace vestral_desktop::app
