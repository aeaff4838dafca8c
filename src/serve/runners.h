// The runners every engine call goes through besides the plain capture in engine.h: the null-stream
// command for detached or waited starts, full output, trimmed text with a cleaned error, and the
// time-limited capture. All remove KELVARN_PARENT_PID and give the tool an empty standard input.
// All block; run them off the UI thread.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace serve::engine {

// The located tool with `args`; all three streams null; not started.
dessaro_core::process::Command engine_cmd(const std::vector<std::string>& args);

// Starts and forgets (a reaper collects the child); failures are ignored.
void start_detached(const std::vector<std::string>& args);
// Starts and waits for the end; status and failures are ignored.
void run_blocking(const std::vector<std::string>& args);

// Both streams and the status; a start failure gives the "unreachable" text of the language.
std::expected<dessaro_core::process::Output, std::string> engine_output(
    const std::vector<std::string>& args);

// Trimmed standard output on status 0, else the cleaned standard error.
std::expected<std::string, std::string> engine_run(const std::vector<std::string>& args);

// Standard output on status 0 within `limit`; a tool still running then is killed and reaped.
std::optional<std::string> engine_cmd_capture_within(const std::vector<std::string>& args,
                                                     std::chrono::milliseconds limit);

// "[\"a\", \"b\"]": an argument list as the warnings print it.
std::string args_for_log(const std::vector<std::string>& args);

}  // namespace serve::engine
