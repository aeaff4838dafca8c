// The pieces of the structured log, open for tests: the level filter, the daily UTC file sink and
// the line formatters. Other code uses common/log.h.
#pragma once

#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/unique_fd.h"

namespace kelvarn_common::log {

// Directives "level" or "target=level", comma-separated; a target matches every target that
// begins with it, the longest matching directive wins, and the bare level applies to the rest.
class Filter {
 public:
  static std::optional<Filter> parse(std::string_view directives);
  // SPDLOG_LEVEL when set and valid, else DEFAULT_FILTER.
  static Filter from_env();
  spdlog::level::level_enum level_for(std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: the default level
    spdlog::level::level_enum level;
  };
  std::vector<Directive> directives_;
};

// The text line: UTC time with microseconds, level, target, message, the event's fields.
std::unique_ptr<spdlog::formatter> text_formatter();
// One JSON object per line: "timestamp", "level", "fields" {"message", the event's fields},
// "target".
std::unique_ptr<spdlog::formatter> json_formatter();

// Appends to <dir>/<prefix>.<YYYY-MM-DD>, the date being the UTC date of each event, so the first
// event after UTC midnight starts the next file. Old files are never removed.
class DailyUtcFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  DailyUtcFileSink(std::filesystem::path dir, std::string prefix);
  // False when the file of today could not be opened.
  bool opened() const { return fd_.valid(); }
  static std::string file_name_for(std::string_view prefix, spdlog::log_clock::time_point when);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  void open_for(spdlog::log_clock::time_point when);
  std::filesystem::path dir_;
  std::string prefix_;
  std::string current_name_;
  dessaro_core::UniqueFd fd_;
};

struct Pipeline {
  Filter filter;
  std::vector<spdlog::sink_ptr> sinks;  // standard error first, then the daily file if any
  bool has_file = false;
};

struct Settings {
  std::string name;
  std::filesystem::path logs_dir;
  std::optional<std::string> filter_var;  // SPDLOG_LEVEL
  std::optional<std::string> json_var;    // KELVARN_LOG_JSON
  std::optional<std::string> no_color;    // NO_COLOR
  // Whether standard error is a terminal. Only a terminal gets colour codes: a desktop session
  // sends the standard error of the programs it starts to its journal.
  bool stderr_is_terminal = true;
};

Settings settings_from_env(std::string_view name);
// Builds the sinks and the filter of `settings` (creating the logs folder), installing nothing.
Pipeline build(const Settings& settings);

}  // namespace kelvarn_common::log
