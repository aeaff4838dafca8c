// Pure decisions of the logs feature: the file name proposed for an answer saved as Markdown, the
// final path of such a save and the log archive's name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/logs/state.h"

namespace vestral_desktop::app::logs {

// The answer's first line with text, without Markdown markers and characters file systems
// refuse, at most 40 characters, followed by ".md"; "回答.md" when nothing is left.
std::string answer_md_name(std::string_view text);

// Where a save writes: the chosen path when it has an extension; else with ".md", unless
// something is already there, then the chosen path as typed.
std::filesystem::path answer_md_target(const std::filesystem::path& chosen);
// Writes `text` to answer_md_target(chosen) whole or not at all (through a staged file beside it
// and a rename, so a failed write leaves an earlier file of that name as it was); the path
// written, or nothing when the write failed.
std::optional<std::filesystem::path> write_answer_md(const std::filesystem::path& chosen,
                                                     std::string_view text);

// "orvalis-logs-<ms>.zip".
std::string log_archive_name(uint64_t millis);

}  // namespace vestral_desktop::app::logs
