// Turning an engine tool's standard error (crash reports, note lines, time-stamped log lines,
// terminal colours) into one short message for the user.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace serve::engine {

// The message of a crash report ("thread '…' panicked at …" and the lines after it), if any.
std::optional<std::string> panic_message(std::string_view text);
// The last meaningful line of a text (a finished job's log, say), without an "Error:" prefix.
std::optional<std::string> clean_stderr_error(std::string_view text);
// The user message for a failed command; never empty ("命令失败" when nothing is left).
std::string cli_stderr_error(std::string_view stderr_bytes);

// Exposed for tests: removes terminal escape sequences.
std::string strip_terminal_escapes(std::string_view text);

}  // namespace serve::engine
