// The start-up sweep of job files an earlier run of the program left behind (a crash, a kill):
// speech-synthesis WAVs and logs, live-voice logs and music inputs at least a day old. The program
// entry starts it on a thread of its own before the window opens; nobody waits for it.
#pragma once

#include <cstddef>
#include <filesystem>

namespace vestral_desktop::app::tts {

// Deletes the matching regular files of `dir` whose age at `now` is at least a day; links,
// folders and files from the future stay. Returns how many were deleted.
size_t sweep_dir(const std::filesystem::path& dir, std::filesystem::file_time_type now);
// The sweep over the private temporary folder, with its log line.
void sweep_leftovers_at_startup();

}  // namespace vestral_desktop::app::tts
