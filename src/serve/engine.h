// The engine command layer: finds the engine tool `orvalis` beside the client (or in a
// development build folder, or on the search path) and runs it with an argument vector, never a
// shell. Short commands never carry KELVARN_PARENT_PID; only tied jobs do. Every runner blocks:
// call them off the UI thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace serve::engine {

inline constexpr const char* TOOL_NAME = "orvalis";

// The tool the client at `self_exe` would run: the first passing candidate, or nothing (then the
// bare name is looked up on the search path at start). `self_exe` is the running executable as
// the system reports it.
std::optional<std::filesystem::path> resolve_engine_from(const std::filesystem::path& self_exe);

// A fresh command for the located tool: no arguments, environment untouched, streams inherited.
dessaro_core::process::Command engine_cli_command();

// Runs the tool with `args` (empty standard input, KELVARN_PARENT_PID removed, both outputs
// drained); the standard output bytes when it exits with status 0, else nothing. Standard error
// is discarded. No time limit.
std::optional<std::string> engine_cmd_capture(const std::vector<std::string>& args);

}  // namespace serve::engine
