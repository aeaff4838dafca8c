// Reader of the JSON-lines events file of a local generation round (image and image-to-SVG jobs):
// the tool's progress and result events share the file with its standard error. The runner
// re-reads the whole file once a second from a background task and condenses it into an
// `ImageView`; engine-server jobs fill the same view from their snapshots. `Done` is the success
// record every generation page shows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serve/path_list.h"
#include "support/log_follow.h"

namespace image_events {

struct StepProgress {
  uint32_t step = 0;
  uint32_t steps = 0;
  std::optional<double> eta_s;  // estimated seconds remaining
  bool operator==(const StepProgress&) const = default;
};

// Always `total` >= 1 and `done` <= `total`.
struct PartProgress {
  std::string stage;
  uint32_t done = 0;
  uint32_t total = 1;
  bool operator==(const PartProgress&) const = default;
};

struct Done {
  std::string path;                        // the main result file
  std::string label;                       // empty when the event has none
  PathList paths;                          // all result files; never empty when read from a file
  std::optional<std::string> attribution;  // non-empty after trimming
  std::optional<std::string> png;          // a PNG rendering of the result (SVG previews)
  double seconds = 0;
  bool operator==(const Done&) const = default;
};

// The latest progress and the terminal information of one events file.
struct ImageView {
  std::optional<StepProgress> step;
  std::optional<StepProgress> tick;  // since the last "step"
  std::optional<std::string> stage;
  std::optional<PartProgress> part;  // since the last "stage"
  bool slow = false;
  std::optional<Done> done;
  std::optional<std::string> blocked_stage;
  std::optional<std::string> blocked_action;
  std::optional<std::string> blocked_reason;
  std::optional<uint64_t> cooldown;
  // The last "error" message, or, when the file holds no terminal information, the last plain
  // line (the tool's standard error).
  std::optional<std::string> error;

  // Removes the terminal information; the progress stays.
  void clear_terminal();
  bool operator==(const ImageView&) const = default;
};

// "step" and "steps" as unsigned 64-bit integers (cut to 32 bits) and "eta_s" when any number.
std::optional<StepProgress> step_of(const nlohmann::json& event);

// Folds lines as they come, so a file of any size is read in pieces of bounded size.
class Condenser {
 public:
  // One line without its line end (a "\r" before it is dropped here).
  void line(std::string_view raw);
  // The same for a line with at least LINE_PADDING readable bytes after it, parsed where it lies
  // instead of from a copy.
  static constexpr size_t LINE_PADDING = 64;
  void padded_line(std::string_view raw);
  // A line longer than the reader takes, given by its head.
  void long_line(std::string_view head);
  // The view after the last line.
  ImageView finish() &&;
  // The same, keeping the lines folded so far for more to come.
  ImageView view() const;

 private:
  void fold(std::string_view raw, bool padded);
  void keep_plain(std::string_view line);

  ImageView view_;
  std::optional<std::string> last_plain_;  // as read: made valid UTF-8 only by `finish`
};

// The view of a whole text, and of a file (unreadable: the empty view). Bytes that are not UTF-8
// are replaced, so one bad byte in the tool's standard error never loses the result.
ImageView parse_text(std::string_view text);
ImageView parse_file(const std::filesystem::path& path);

// A running round's events file followed a tick at a time through the one log follower: each
// read folds only the lines written since the last one and gives the view of the whole file so
// far (the unended last line too once `finished`). Not for two threads at once.
class Follow {
 public:
  explicit Follow(std::filesystem::path path);
  ImageView read(bool finished = false);
  const std::filesystem::path& path() const { return log_.path(); }

 private:
  dessaro_core::LogFollow log_;
  Condenser condenser_;
};

}  // namespace image_events
