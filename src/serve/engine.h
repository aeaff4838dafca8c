// The engine command layer: finds the engine tool `orvalis` beside the client (or in a
// development build folder, or on the search path) and runs it with an argument vector, never a
// shell. Short commands never carry KELVARN_PARENT_PID; only tied jobs do. Every runner blocks:
// call them off the UI thread. Every one-shot command runs within a time limit and is killed when
// the client quits (runners.h).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace serve::engine {

inline constexpr const char* TOOL_NAME = "orvalis";

// How long a one-shot command may run before it is killed and reaped; nothing: until it ends.
using TimeLimit = std::optional<std::chrono::milliseconds>;
// Commands that read or write the engine's own files and state answer within a second on a quiet
// machine, but a busy or slow disk can hold one for many seconds; only one that has not answered
// after this counts as hung (and is reported as not answering in time, not as missing).
inline constexpr std::chrono::milliseconds QUICK_LIMIT{30000};
// Commands that measure, scan, search, fetch, restart or unload something before they answer.
inline constexpr std::chrono::milliseconds WORK_LIMIT{60000};
// No limit: only for the stop that waits for the engine's current work by design.
inline constexpr TimeLimit NO_TIME_LIMIT = std::nullopt;

// The tool the client at `self_exe` would run: the first passing candidate, or nothing (then the
// bare name is looked up on the search path at start). `self_exe` is the running executable as
// the system reports it.
std::optional<std::filesystem::path> resolve_engine_from(const std::filesystem::path& self_exe);

// A fresh command for the located tool: no arguments, environment untouched, streams inherited.
dessaro_core::process::Command engine_cli_command();

// Runs the tool with `args` (empty standard input, KELVARN_PARENT_PID removed, both outputs
// drained); the standard output bytes when it exits with status 0, else nothing. Standard error
// is discarded. A tool still running at `limit` is killed and reaped, and gives nothing.
std::optional<std::string> engine_cmd_capture(const std::vector<std::string>& args,
                                              TimeLimit limit = QUICK_LIMIT);

}  // namespace serve::engine
