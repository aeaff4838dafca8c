// The seconds a running engine job has taken, as busy lines count them: whole seconds, shown once
// the first one is full, and a redraw only when the count changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vestral_desktop::app {

class Desktop;

using RunStart = std::optional<std::chrono::steady_clock::time_point>;

// Whole seconds from `started` to `now`; 0 while the start is unknown.
int64_t whole_seconds(const RunStart& started,
                      std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// " · 12s" (in the current language) once a whole second has passed, else nothing.
std::string elapsed_suffix(const RunStart& started, std::chrono::steady_clock::time_point now =
                                                        std::chrono::steady_clock::now());

// A tick for `watch_job`: redraws when the whole seconds since `started` change. `started` and
// `shown` belong to the feature's ops, which outlive every watch they start.
std::function<void()> seconds_redraw(Desktop& d, const RunStart& started, int64_t& shown);

}  // namespace vestral_desktop::app
