// The speed test dialog: the model it is open for, the run in progress and what the last run left
// (its result, or why there is none), and the notes of copy and export. Changed only by BenchOps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "serve/bench_calls.h"

namespace vestral_desktop::app {

// A message for the user: a text key (turned into words when painted, so a language switch
// reaches it) or a text from the engine or the system, shown as it is.
struct Said {
  std::string key;
  std::string text;
  static Said of_key(std::string k) { return {std::move(k), {}}; }
  static Said plain(std::string t) { return {{}, std::move(t)}; }
  bool operator==(const Said&) const = default;
};

struct BenchState {
  std::optional<std::string> model;  // the dialog shows while set
  std::optional<serve::bench::BenchView> result;
  std::optional<Said> failure;
  std::optional<std::string> export_path;
  std::optional<Said> action_error;
  // Result and log file of the run in progress (removed when it ends, also at shut-down).
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> temp_files;
  uint64_t gen = 0;  // bumped by every start and stop
  bool running = false;
};

}  // namespace vestral_desktop::app
