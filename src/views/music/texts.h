// The words of the music page, decided without widgets: the intro line, a running job's status,
// the status line of the page, the length and language button labels and the done line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/gen/job.h"
#include "app/music/plan.h"

namespace vestral_desktop::views::music {

// The intro followed by the versions note; English sentences get a space between them.
std::string intro_line(uint32_t versions);
// The stage of a running job, with the elapsed seconds once there are some.
std::string progress_text(const app::ImageView& view, bool started, uint64_t elapsed_s);
// While running the progress, else how the last job ended; none when idle without an outcome.
std::optional<std::string> status_line(const app::GenJob& job, bool started, uint64_t elapsed_s);
// "90s" below a minute or off the minute, else "2 min".
std::string seconds_label(uint32_t seconds);
// The language's name, with the experimental suffix for Chinese or English when the plan says so.
std::string lang_label(std::span<const std::string> experimental, app::music::MusicLang lang);
// "6 versions ready · label · took 83s" over all the paths, however many lines are drawn.
std::string done_line(const app::Done& done);

}  // namespace vestral_desktop::views::music
