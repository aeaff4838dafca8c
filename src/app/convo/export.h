// Exporting a stored conversation through the engine tool ("history export"), which writes the
// file; the client takes its path from the tool's reply. One export of a session in a format runs
// at a time: the set of exports under way is process-wide behind one mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestral_desktop::convo_export {

enum class ExportFormat { Md, Jsonl };

std::string_view format_arg(ExportFormat format);  // "md", "jsonl"

// True when the pair was not under way and now is (the caller owns this export).
bool claim(std::int64_t session, ExportFormat format);
void release(std::int64_t session, ExportFormat format);

// "history", "export", id, "--format", fmt, "--json".
std::vector<std::string> export_args(std::int64_t session, ExportFormat format);

// The first file of a {"type": "result", "files": [path, …]} reply; none for anything else.
std::optional<std::string> exported_path(std::string_view output);

// Runs the export and gives the file's path; a failed run prints a "[history-export]" line.
// Blocking: background only.
std::optional<std::string> run_export(std::int64_t session, ExportFormat format);

}  // namespace vestral_desktop::convo_export
