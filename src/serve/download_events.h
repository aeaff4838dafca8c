// Reader of the JSON-lines logs that long engine jobs (model downloads, imports, backend
// downloads) write, and of the error envelope of `--json` replies. A running job's log is followed
// with `Follow` (each poll folds only what was appended since the last one); the rest are plain
// functions over a whole text or an ended job's file.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/log_follow.h"

namespace download_events {

// One reading of a job log, folded in file order.
struct DownloadView {
  // Whole percent ("0".."100") and megabytes per second with one decimal ("12.5").
  std::optional<std::pair<std::string, std::string>> progress;
  std::optional<std::string> dest;  // the first usable placement label
  bool verifying = false;
  bool copying = false;
  bool operator==(const DownloadView&) const = default;
};

// The parsed line when it is a job event ("progress", "placement", "error" or "result").
std::optional<nlohmann::json> as_event(std::string_view line);

// The view of a log's text.
DownloadView parse_text(std::string_view text);

// A running job's log followed a poll at a time through the one log follower: each `read` folds
// the complete lines appended since the last one into the view, in file order, which gives the
// view of `parse_text` over the lines read so far. A log that held a line that is not UTF-8 reads
// as nothing from then on, as the whole log would; a missing one is an empty view. Memory stays
// bounded however long the job writes. Not for two threads at once.
class Follow {
 public:
  explicit Follow(std::filesystem::path log) : log_(std::move(log)) {}
  const DownloadView& read();
  const std::filesystem::path& path() const { return log_.path(); }

 private:
  dessaro_core::LogFollow log_;
  DownloadView view_;
  bool unreadable_ = false;
};

// The error of an ended job: the last "error" event's message, else the last envelope message,
// else the engine's message among the plain standard-error lines.
std::optional<std::string> error_from_text(std::string_view text);
std::optional<std::string> error_from_file(const std::filesystem::path& path);

// Whether the log holds a "result" event: a job reports the work done with one, so one that
// ended without it has not finished, whatever its exit status.
bool has_result_text(std::string_view text);
bool has_result_file(const std::filesystem::path& path);

// The "code" / "message" of the error envelope the whole text holds ({"error": {...}}).
std::optional<std::string> envelope_code(std::string_view text);
std::optional<std::string> envelope_message(std::string_view text);

// The lines of a log: split at "\n", one "\r" before it dropped; the last needs no line end.
template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    fn(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

}  // namespace download_events
