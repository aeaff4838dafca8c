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
#include "support/unique_fd.h"

namespace vestral_desktop::app::duplex {

// Follows a log that grows: each call returns the complete lines appended since the last one.
// A line split across reads comes back once, whole; a missing file is opened by a later call.
// A job line is a short JSON object: a line longer than MAX_LINE is none and is dropped as it
// comes, so an unended line neither fills memory nor is searched again at every poll.
class Tail {
 public:
  static constexpr size_t MAX_LINE = 1 << 20;

  explicit Tail(std::filesystem::path path) : path_(std::move(path)) {}
  std::vector<std::string> read_new();

 private:
  std::filesystem::path path_;
  std::string pending_;    // bytes read but not yet handed out
  size_t line_start_ = 0;  // where the unended last line of pending_ starts
  bool overlong_ = false;  // dropping the rest of a line past MAX_LINE
  dessaro_core::UniqueFd file_;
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
