// What the image feature adds to the shell's tables: the prompt, what entering the page reads, the
// generation jobs followed again at start, the tab's busy dot and its clear.
#include "app/core/desktop.h"
#include "app/gen/remote_job.h"
#include "app/gen/runner.h"
#include "app/gen_defaults/ops.h"
#include "app/image/ops.h"

namespace vestral_desktop::app {

FeatureRows ImageOps::rows() {
  static constexpr InputRow INPUTS[] = {
      {"input-image-prompt", 2, 6, false, {}, Placeholder::of_example(0)},
  };
  static constexpr PageEntryRow ENTRIES[] = {
      {nav::Page::Image,
       [](Desktop& d, bool changed) {
         if (changed) d.get<GenDefaultsOps>().reload();
       }},
  };
  // The generation jobs the engine still runs from an earlier session are followed again.
  static constexpr StartupRow STARTUP[] = {
      {"reattach_gen_jobs", [](Desktop& d) { gen_remote::reattach_gen_jobs(d); }},
  };
  static constexpr BusyRow BUSY[] = {
      {"image", [](const Desktop& d) { return gen_job::job_running(d, GenKind::Image); }},
  };
  // A running image or SVG job is stopped by the clear.
  static constexpr ClearRow CLEARS[] = {
      {data::domain::Domain::image, ClearPlace::Frame,
       [](Desktop& d) { d.get<ImageOps>().clear(); }, [](const Desktop&) { return false; }},
  };
  return {.inputs = INPUTS,
          .page_entries = ENTRIES,
          .startup = STARTUP,
          .busy = BUSY,
          .clears = CLEARS};
}

}  // namespace vestral_desktop::app
