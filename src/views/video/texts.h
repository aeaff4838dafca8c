// The words of the video page, decided without widgets: the progress line of a running job, the
// cost lines before a run, the result line and the status line (progress, else how the last job
// ended).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/video/state.h"
#include "views/image/texts.h"

namespace vestral_desktop::views::video {

inline constexpr image::OutcomeKeys VIDEO_OUTCOME_KEYS{"cap.video.blocked.prompt",
                                                       "cap.video.blocked.output",
                                                       "cap.video.blocked.seed", "cap.video.error"};

// `elapsed_s`: whole seconds since the job started (when `started`).
std::string progress_text(const app::ImageView& view, bool started, uint64_t elapsed_s);

// The progress line while running, else the last job's outcome; none when neither.
std::optional<std::string> status_text(const app::GenJob& job, uint64_t elapsed_s);

// What a run of `secs` will cost (time, then memory), shown while no job runs.
std::vector<std::string> cost_lines(const app::VideoPlan& plan, std::optional<double> secs);

// "Video ready · {label} · took {m} min", minutes rounded up and at least 1.
std::string done_line(const app::Done& done);

}  // namespace vestral_desktop::views::video
