/*
 * Turns a run's state and raw durations into the speech page's display text; nothing is stored, so
 * every call recomputes its line from the arguments.
 */
#include "app/tts/rules.h"

#include <fmt/format.h>

#include <cmath>

#include "app/core/run_clock.h"
#include "texts/i18n.h"

namespace vestral_desktop::app::tts {

namespace {

double as_seconds(std::chrono::nanoseconds d) { return double(d.count()) / 1e9; }

std::string clock_text(uint64_t whole) { return fmt::format("{}:{:02}", whole / 60, whole % 60); }

}  // namespace

std::string running_line(const TtsState& s, TtsState::Instant now) {
  std::string line;
  if (s.stop_requested) {
    line = i18n::tr("cap.tts.stopping");
  } else if (s.progress && s.progress->second > 1) {
    line = i18n::trf("cap.tts.busy_seg", {{"i", std::to_string(s.progress->first)},
                                          {"n", std::to_string(s.progress->second)}});
  } else {
    line = i18n::tr("cap.tts.busy");
  }
  return line + elapsed_suffix(s.started, now);
}

std::string done_line(double seconds) {
  // Rounding here sends halves away from zero: 2.25 gives 2.3, where the format alone would print
  // 2.2.
  const double tenth = std::round(seconds * 10) / 10;
  return i18n::trf("cap.tts.done", {{"s", fmt::format("{:.1f}", tenth)}});
}

std::string time_readout(std::chrono::nanoseconds position,
                         std::optional<std::chrono::nanoseconds> total) {
  std::string out = clock_text(whole_seconds(as_seconds(position))) + " / ";
  if (total) {
    const double x = as_seconds(*total);
    uint64_t whole = whole_seconds(x);
    // A very short clip must not read as empty: 0.3 s rounds to 0 but shows 0:01, while 0.04 s is
    // 0.0 at one decimal and stays 0:00.
    if (whole == 0 && std::round(x * 10) / 10 > 0) whole = 1;
    out += clock_text(whole);
  }
  return out;
}

}  // namespace vestral_desktop::app::tts
