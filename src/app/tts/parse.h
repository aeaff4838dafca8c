// Reading the two logs of a speech-synthesis job: its outcome (the WAV it wrote and what was cut
// short, or a failure text), the part being synthesized while it runs, and the warning line about
// parts that did not finish. Pure functions over text; the only side effect is the warning log
// entry of a failure. Called by TtsOps on the work pool and by the speech view while painting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "texts/message.h"

namespace vestral_desktop::app::tts {

// A successful run's result.
struct TtsDone {
  std::string output;  // the WAV the engine says it wrote
  double seconds = 0;
  bool truncated = false;
  std::vector<std::pair<uint32_t, double>> unfinished;  // (part, seconds kept)
  uint32_t segments = 1;
  std::optional<std::pair<uint32_t, uint32_t>> stopped;  // (parts done, parts in all)

  bool operator==(const TtsDone&) const = default;
};

// The done record, or the failure message.
using Outcome = std::variant<TtsDone, i18n::Message>;

// "done" lines count only when the job exited with status 0.
Outcome outcome_of(bool success, std::string_view out, std::string_view err);
// The failure text of a run; logs the engine's code and wording as a warning (target "tts").
i18n::Message failure_text(std::string_view out, std::string_view err);
// (part, parts) of the last well-formed progress line.
std::optional<std::pair<uint32_t, uint32_t>> latest_progress(std::string_view out);

// A warning line as a text key with its placeholder values, painted at draw time.
struct KeyLine {
  std::string key;
  std::vector<std::pair<std::string, std::string>> args;
  bool operator==(const KeyLine&) const = default;
};
std::optional<KeyLine> unfinished_line(const TtsDone& done);

// Whole seconds of a length: rounded to one decimal first, then to a whole number, halves away
// from zero (2.45 gives 3); negative and NaN give 0.
uint64_t whole_seconds(double x);

}  // namespace vestral_desktop::app::tts
