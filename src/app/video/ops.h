// The video page: a run from the prompt and the chosen clip length (submitted to the engine
// server and followed by the remote job runner, app/gen/remote_job.h), its stop, the example
// prompt, the chip clicks, the duration plan's loading, the workspace clear and the tear-down.
// The only writer of VideoState.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>

#include "app/core/feature.h"
#include "app/video/state.h"

namespace vestral_desktop::app {

class VideoOps : public FeatureOps<VideoState> {
 public:
  using FeatureOps::FeatureOps;

  // Starts a run; ignored while running, with an empty prompt, without a clip length, or when the
  // model gate answers no.
  void start_video();
  // Stops the running job: it reads as stopped at once; the engine job is cancelled behind.
  void cancel_video();
  void fill_video_example();
  // A chip click; ignored while a job runs.
  void pick_seconds(double seconds);

  // Loads the plan when the video tab is selected, the capability can run here, and the plan is
  // missing or stale.
  void ensure_media_plan();
  // One plan load tagged with the current `plan_seq`.
  void load_video_plan();
  // The generation defaults were reloaded: loads in flight no longer apply, and the plan is
  // reloaded now (video tab shown), marked stale (a job runs) or dropped.
  void gen_defaults_reloaded();

  // The workspace clear: the job, the result and the prompt; the plan and the chip stay.
  void clear();
  void end_run() override;
  // The video tab coming into view (also by opening the capability on a page already shown), or
  // the catalog or the engine defaults refreshing while it shows: a missing or stale plan loads.
  void frame() override;

  // The remote job runner's doors to the page.
  GenJob& job_for_runner() { return edit().job; }
  void set_result(const Done& done) { edit().result = done; }

 private:
  bool video_tab_runnable() const;

  // The plan_seq of the load on its way, so a second ask does not start another.
  std::optional<uint64_t> loading_;
  std::tuple<bool, uint64_t, uint64_t> seen_{false, ~uint64_t(0), ~uint64_t(0)};
};

}  // namespace vestral_desktop::app
