// The words of the generation pages, decided without widgets: how a job that produced no result
// ended (`outcome_text_with`, shared by the image, SVG, video and music pages with their own keys),
// the image page's one-line status, the SVG converter's progress and outcome, the result caption
// and the preview box of a result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/gen/job.h"
#include "app/image/state.h"

namespace vestral_desktop::views::image {

// The four keys a page gives for blocked and failed jobs; `error` holds "{e}" for the message.
struct OutcomeKeys {
  const char* blocked_prompt;
  const char* blocked_output;
  const char* blocked_seed;
  const char* error;
};
inline constexpr OutcomeKeys IMAGE_OUTCOME_KEYS{"cap.image.blocked.prompt",
                                                "cap.image.blocked.output",
                                                "cap.image.blocked.seed", "cap.image.error"};

// A failure's message comes from outside and is made `breakable`.
std::string outcome_text_with(const app::Outcome& outcome, const OutcomeKeys& keys);

// The progress words of a job that reports no steps yet: reading the reference, checking the
// description, getting ready; shared by the image and video pages.
std::string before_steps_text(const app::ImageView& view);

// The status line of the image page; none when nothing is to be said. `svg_mode` is the page's
// current mode; `elapsed_s` the whole seconds since the job started (when `started`).
std::optional<std::string> page_status(const app::GenJob& job, bool last_svg, bool svg_mode,
                                       bool started, uint64_t elapsed_s);

// "{label} · took {s}s", the generic label when the result has none.
std::string done_caption(const app::Done& done);

// The preview box of a result of `dims`: 512 px along the longer side.
std::pair<double, double> preview_box(app::Dims dims);

}  // namespace vestral_desktop::views::image

namespace vestral_desktop::views::image_svg {

std::string progress_text(const app::ImageView& view, bool started, uint64_t elapsed_s);
std::string outcome_text(const app::Outcome& outcome);

}  // namespace vestral_desktop::views::image_svg
