// What the video feature adds to the shell's tables: the prompt, the tab's busy dot and its clear.
#include "app/core/desktop.h"
#include "app/gen/runner.h"
#include "app/video/ops.h"

namespace vestral_desktop::app {

FeatureRows VideoOps::rows() {
  static constexpr InputRow INPUTS[] = {
      {"input-video-prompt", 2, 6, false, {}, Placeholder::of_example(1)},
  };
  static constexpr BusyRow BUSY[] = {
      {"video", [](const Desktop& d) { return gen_job::job_running(d, GenKind::Video); }},
  };
  // A running video job is stopped by the clear and its engine job cancelled.
  static constexpr ClearRow CLEARS[] = {
      {data::domain::Domain::video, ClearPlace::Frame,
       [](Desktop& d) { d.get<VideoOps>().clear(); }, [](const Desktop&) { return false; }},
  };
  return {.inputs = INPUTS, .busy = BUSY, .clears = CLEARS};
}

}  // namespace vestral_desktop::app
