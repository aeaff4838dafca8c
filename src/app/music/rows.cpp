// What the music feature adds to the shell's tables: the prompt and the lyrics, the tab's busy dot
// and its clear.
#include "app/core/desktop.h"
#include "app/gen/runner.h"
#include "app/music/ops.h"

namespace vestral_desktop::app {

FeatureRows MusicOps::rows() {
  static constexpr InputRow INPUTS[] = {
      {"input-music-prompt", 2, 4, false, {}, Placeholder::of_group(0)},
      {"input-music-lyrics", 4, 12, false, {}, Placeholder::of_key("app.placeholder.music_lyrics")},
  };
  static constexpr BusyRow BUSY[] = {
      {"music", [](const Desktop& d) { return gen_job::job_running(d, GenKind::Music); }},
  };
  // A running music job is stopped by the clear; the engine job is cancelled behind.
  static constexpr ClearRow CLEARS[] = {
      {data::domain::Domain::music, ClearPlace::Frame,
       [](Desktop& d) { d.get<MusicOps>().clear(); }, [](const Desktop&) { return false; }},
  };
  return {.inputs = INPUTS, .busy = BUSY, .clears = CLEARS};
}

}  // namespace vestral_desktop::app
