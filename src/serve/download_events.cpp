#include "serve/download_events.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "data/json_read.h"
#include "serve/jobs.h"
#include "serve/stderr_clean.h"
#include "support/read_file.h"
#include "support/text.h"

namespace download_events {

namespace jr = data::json_read;
using nlohmann::json;

namespace {

__extension__ typedef unsigned __int128 Wide;

std::optional<std::pair<std::string, std::string>> progress_of(const json& event) {
  const auto done = jr::count(event, "done");
  const auto total = jr::count(event, "total");
  if (!done || !total || *total == 0) return std::nullopt;
  const Wide pct = Wide(std::min(*done, *total)) * 100 / Wide(*total);
  const double mbps = static_cast<double>(jr::count(event, "bytes_per_sec").value_or(0)) / 1e6;
  return std::pair{std::to_string(static_cast<unsigned>(pct)), fmt::format("{:.1f}", mbps)};
}

void fold(DownloadView& view, const json& event) {
  const std::string type = jr::str_or(event, "type");
  if (type == "progress") {
    const auto phase = jr::str(event, "phase");
    if (phase == "download" || phase == "copy" || phase == "hash") {
      view.verifying = false;
      view.copying = phase == "copy";
      view.progress = progress_of(event);
    } else if (phase == "verify") {
      view.verifying = true;
    }
  } else if (type == "placement" && !view.dest) {
    if (const auto label = jr::str(event, "label")) {
      const auto trimmed = dessaro_core::text::trim(*label);
      if (!trimmed.empty()) view.dest = std::string(trimmed);
    }
  }
}

std::optional<json> envelope_error(std::string_view text) {
  text = dessaro_core::text::trim(text);
  if (!text.starts_with('{')) return std::nullopt;
  auto doc = jr::parse_pruned(text);
  if (!doc) return std::nullopt;
  const json* err = jr::member(*doc, "error");
  if (!err) return std::nullopt;
  return *err;
}

}  // namespace

std::optional<json> as_event(std::string_view line) {
  line = dessaro_core::text::trim(line);
  if (!line.starts_with('{')) return std::nullopt;
  auto doc = jr::parse_pruned(line);
  if (!doc) return std::nullopt;
  const auto type = jr::str(*doc, "type");
  if (type != "progress" && type != "placement" && type != "error" && type != "result")
    return std::nullopt;
  return doc;
}

DownloadView parse_text(std::string_view text) {
  // Folding every line in order gives: the destination of the first placement that names one,
  // and the progress of the last download, copy or hash event, marked as verifying when a verify
  // event follows it. A poll reads the whole log again, so only the lines that decide these are
  // parsed: the last events from the end, and the placements, found by a plain text search first.
  std::vector<std::string_view> lines;
  for_each_line(text, [&](std::string_view line) { lines.push_back(line); });
  DownloadView view;
  for (const std::string_view line : lines) {
    if (line.find("placement") == std::string_view::npos) continue;
    if (const auto event = as_event(line)) fold(view, *event);
    if (view.dest) break;
  }
  bool verify_after = false;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const auto event = as_event(*it);
    if (!event || jr::str_or(*event, "type") != "progress") continue;
    const auto phase = jr::str(*event, "phase");
    if (phase == "verify") {
      verify_after = true;
    } else if (phase == "download" || phase == "copy" || phase == "hash") {
      fold(view, *event);
      break;
    }
  }
  if (verify_after) view.verifying = true;
  return view;
}

const DownloadView& Follow::read() {
  log_.read_all_new([&](std::string_view text) {
    if (unreadable_) return;
    // Pieces end at a line's end, and a line break is never part of a UTF-8 sequence, so each
    // piece is checked on its own.
    if (!dessaro_core::text::valid_utf8(text)) {
      unreadable_ = true;
      view_ = {};
      return;
    }
    for_each_line(text, [&](std::string_view line) {
      if (const auto event = as_event(line)) fold(view_, *event);
    });
  });
  return view_;
}

namespace {

// The longest line read as an event, and the longest line kept for the error text: an engine
// writes neither, and a log of one endless line must not become an error text of that size.
constexpr size_t EVENT_LINE_CAP = 1u << 20;
constexpr size_t ERROR_LINE_CAP = 4096;
constexpr size_t PLAIN_CAP = 64 * 1024;

using dessaro_core::text::head;

}  // namespace

std::optional<std::string> error_from_text(std::string_view text) {
  std::optional<std::string> message;
  std::vector<std::string_view> lines;
  std::string plain;
  for_each_line(text, [&](std::string_view line) {
    const bool readable = line.size() <= EVENT_LINE_CAP;
    if (readable) lines.push_back(line);
    const auto event = readable ? as_event(line) : std::nullopt;
    if (!event) {
      if (!plain.empty()) plain += '\n';
      plain += head(line, ERROR_LINE_CAP);
      // Only the last lines can name the error: older ones are let go.
      if (plain.size() > 2 * PLAIN_CAP) plain.erase(0, plain.find('\n', plain.size() - PLAIN_CAP));
      return;
    }
    if (jr::str_or(*event, "type") != "error") return;
    if (const auto m = jr::str(*event, "message")) {
      const auto trimmed = dessaro_core::text::trim(*m);
      if (!trimmed.empty()) message = std::string(head(trimmed, ERROR_LINE_CAP));
    }
  });
  if (message) return message;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (auto m = envelope_message(*it)) return m;
  return serve::engine::clean_stderr_error(plain);
}

std::optional<std::string> error_from_file(const std::filesystem::path& path) {
  const auto text = dessaro_core::read_private(path);
  if (!text) return std::nullopt;
  return error_from_text(dessaro_core::text::utf8_lossy(*text));
}

bool has_result_text(std::string_view text) {
  bool found = false;
  for_each_line(text, [&](std::string_view line) {
    if (found || line.size() > EVENT_LINE_CAP || line.find("result") == std::string_view::npos)
      return;
    const auto event = as_event(line);
    found = event && jr::str_or(*event, "type") == "result";
  });
  return found;
}

bool has_result_file(const std::filesystem::path& path) {
  const auto text = dessaro_core::read_private(path);
  return text && has_result_text(dessaro_core::text::utf8_lossy(*text));
}

std::optional<std::string> envelope_code(std::string_view text) {
  const auto err = envelope_error(text);
  if (!err) return std::nullopt;
  return jr::str(*err, "code");
}

std::optional<std::string> envelope_message(std::string_view text) {
  const auto err = envelope_error(text);
  if (!err) return std::nullopt;
  const auto message = jr::str(*err, "message");
  if (!message) return std::nullopt;
  const auto trimmed = dessaro_core::text::trim(*message);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace download_events
