// Reader of the JSON-lines logs that long engine jobs (model downloads, imports, backend
// downloads) write, and of the error envelope of `--json` replies. Plain functions without state;
// callers re-read the whole log on every poll from a background task or a timer.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// The view of a log's text; `parse_file` reads the file first (unreadable or not UTF-8: empty).
DownloadView parse_text(std::string_view text);
DownloadView parse_file(const std::filesystem::path& path);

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
