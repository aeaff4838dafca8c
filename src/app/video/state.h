// The video page of the media workspace: its generation job, the clip length the user clicked, the
// duration plan the engine reported for this machine, the last finished video, and the counter
// and stale mark of plan loads. Changed only by VideoOps (and by the remote job runner through
// VideoOps' door to the job).
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "app/gen/job.h"
#include "texts/message.h"

namespace vestral_desktop::app {

// The engine's time estimate for one clip length.
struct PlanEstimate {
  double seconds = 0;
  uint32_t min_s = 0;  // shortest and longest expected run, in seconds
  uint32_t max_s = 0;
  bool operator==(const PlanEstimate&) const = default;
};

// What the engine says this machine can make; built only by `video::parse_plan`.
struct VideoPlan {
  std::vector<double> choices;  // never empty
  double max_seconds = 0;       // always above 0
  std::optional<PlanEstimate> estimate;
  double default_seconds = 0;  // `max_seconds` when the engine names none
  bool tier_64g = false;
  uint32_t peak_gb = 0;
  bool operator==(const VideoPlan&) const = default;
};

// A loaded plan, or why there is none.
using PlanResult = std::variant<VideoPlan, i18n::Message>;

struct VideoState {
  GenJob job;
  std::optional<double> chosen;    // the chip clicked last; none until one is
  std::optional<PlanResult> plan;  // none: not loaded yet, or dropped for a reload
  std::optional<Done> result;      // the last finished video
  uint64_t plan_seq = 0;           // a plan load applies only while this still matches
  bool plan_stale = false;         // reload at the next ensure although a plan is loaded

  // The clip length a run would use now: the click when the plan offers it, else the engine's
  // default when offered, else the longest choice; none without a loaded plan.
  std::optional<double> chosen_seconds() const;
};

}  // namespace vestral_desktop::app
