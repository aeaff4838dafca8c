/*
 * Turns a job's optional start time into whole seconds, which feed both the suffix text and a tick
 * that compares them with the last count shown.
 */
#include "app/core/run_clock.h"

#include "app/core/desktop.h"
#include "texts/i18n.h"

namespace vestral_desktop::app {

int64_t whole_seconds(const RunStart& started, std::chrono::steady_clock::time_point now) {
  if (!started) return 0;
  // The cast cuts towards zero: 1,900 ms counts as 1.
  return std::chrono::duration_cast<std::chrono::seconds>(now - *started).count();
}

std::string elapsed_suffix(const RunStart& started, std::chrono::steady_clock::time_point now) {
  const int64_t secs = whole_seconds(started, now);
  if (secs < 1) return {};
  return i18n::trf("cap.image.elapsed", {{"s", std::to_string(secs)}});
}

std::function<void()> seconds_redraw(Desktop& d, const RunStart& started, int64_t& shown) {
  return [&d, &started, &shown] {
    if (!started) return;
    const int64_t secs = whole_seconds(started);
    // Ticks at 2.1 s and 2.6 s both give 2, so the second stops here.
    if (secs == shown) return;
    shown = secs;
    d.notify();
  };
}

}  // namespace vestral_desktop::app
