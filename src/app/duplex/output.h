// What the live voice job writes, read from the client's side: the incremental reader of its
// standard-output log, the error envelope, the outcome of a finished job and the redraw decision
// of a batch of lines. Used by DuplexOps (the tail on every poll, the outcome once on the pool).
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/duplex/state.h"
#include "support/log_follow.h"

namespace vestral_desktop::app::duplex {

// Follows the job's standard-output log: each call returns the trimmed, non-empty lines appended
// since the last one (invalid UTF-8 replaced), through the one log follower (a line split across
// reads comes back once, whole; a line past MAX_LINE is dropped as it comes; a missing file is
// opened by a later call, never through a link).
class Tail {
 public:
  static constexpr size_t MAX_LINE = dessaro_core::LogFollow::LINE_CAP;

  explicit Tail(std::filesystem::path path) : log_(std::move(path)) {}
  std::vector<std::string> read_new();

 private:
  dessaro_core::LogFollow log_;
};

// The last "error" object of the text's lines.
std::optional<nlohmann::json> error_envelope(std::string_view text);

struct Outcome {
  std::optional<i18n::Message> error;
  bool mic_denied = false;
};
// Reads and deletes both logs; a clean exit with a "done" line has no error.
Outcome outcome_note(const std::filesystem::path& out, const std::filesystem::path& err,
                     bool clean);
void remove_logs(const std::filesystem::path& out, const std::filesystem::path& err);

// The meter step of a level: sqrt of the level clamped to 0..1, times 10, rounded (0–10).
int level_bucket(double level);

struct Applied {
  bool changed = false;  // something the page shows moved
  bool overdue = false;  // an end was asked more than 8 s ago
};
// What a batch of job lines says: the newest levels, whether the session started and the words
// the model added. Made where the lines are read (off the UI thread): parsing grows with what the
// job wrote, applying the batch does not.
struct Batch {
  std::optional<std::pair<double, double>> levels;  // (mic, model), each within 0..1
  bool started = false;
  std::string text;
};
Batch read_lines(const std::vector<std::string>& lines);
// Applies a batch to the state (no generation check here).
Applied apply_batch(DuplexState& s, const Batch& batch, DuplexState::Instant now);
// Both at once, where the lines are at hand.
Applied apply_lines(DuplexState& s, const std::vector<std::string>& lines,
                    DuplexState::Instant now);

}  // namespace vestral_desktop::app::duplex
