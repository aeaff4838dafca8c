// The process-wide structured log: one level filter (SPDLOG_LEVEL, default "orvalis=info,warn"),
// text lines on standard error (coloured unless NO_COLOR is non-empty) and a daily file
// logs/<name>.log.<UTC date> (JSON lines when KELVARN_LOG_JSON is "true" or "1"). The program
// entry calls init("desktop") first of all; modules log through logger(<their module path>).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "common/error.h"

namespace spdlog {
class logger;
}

namespace kelvarn_common::log {

inline constexpr std::string_view DEFAULT_FILTER = "orvalis=info,warn";

// Sets the log up once; later calls do nothing. Never fails visibly: without a usable logs
// folder only standard error gets the events.
void init(std::string_view name);

// The logger of one target (a module path such as "vestral_desktop::clipboard"); its level comes
// from the filter. Safe from any thread; events before init() go nowhere.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// A named value an event carries beside its message.
struct Field {
  std::string_view name;
  std::string_view value;
};

// A warning of `target` with its message and fields: the text line writes the fields after the
// message as name="value" (quoted and escaped, so a value cannot pass for another field or line),
// the JSON line puts them into "fields" beside "message". Safe from any thread.
void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields);

// The data root's "logs" folder (not created here).
std::filesystem::path logs_dir();

// orvalis-logs-<millis>.zip in the export folder resolved for writing.
std::expected<std::filesystem::path, Error> default_export_dest(uint64_t millis);

}  // namespace kelvarn_common::log
