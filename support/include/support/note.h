// Diagnostic notes: short append-only text files in the data root's `logs` folder, written with
// plain file operations so they work when the structured log does not (start-up failures, the
// first-frame watchdog, the panic hook). A note file is only ever written when it is the user's
// own regular file reached without symbolic links; it is capped at 1 MiB with one older
// generation beside it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace dessaro_log::time {

struct Civil {
  int32_t year;
  uint32_t month, day, hour, minute, second;
};

struct Now {
  int64_t epoch_secs;          // 0 when the clock stands before the epoch
  std::optional<Civil> local;  // absent when the local-time conversion fails
};

Now now();

}  // namespace dessaro_log::time

namespace dessaro_log::diag {

// Size a note file may reach before it rolls over to "<name>.1".
inline constexpr uint64_t CAP_BYTES = 1024 * 1024;

// An I/O error with an optional message of our own in place of the system's text.
struct NoteError {
  std::error_code code;
  std::string message;  // empty: the system's description of `code`
  std::string text() const;
};

// "2026-12-15 17:13:08" in local time, or the epoch seconds when local time is unknown.
std::string stamp();

// Appends "{stamp} [{tag}] {message}" to desktop.log; without a data root, or when that fails,
// prints the message alone on standard error.
void note(const std::optional<std::filesystem::path>& data_root, std::string_view tag,
          std::string_view message);

// One note line (line feeds in the message become spaces) appended to `file_name`.
std::expected<void, NoteError> append_to(const std::filesystem::path& data_root,
                                         std::string_view file_name, std::string_view stamp,
                                         std::string_view tag, std::string_view message);

// Appends `bytes` whole to logs/<file_name> under the cap.
std::expected<void, NoteError> write_entry(const std::filesystem::path& data_root,
                                           std::string_view file_name, std::string_view bytes);

// Makes the data root's `logs` folder `logs_dir` as the notes make it: missing folders with 0700,
// never through a link in its last component; a folder of the user's that others can read is
// closed to them. Every writer of that folder (the structured log, the notes, the sign-in log)
// makes it through here, whichever comes first.
std::expected<void, std::error_code> make_logs_dir(const std::filesystem::path& logs_dir);

// What write_entry_raw gives besides 0 (written) and errno values.
inline constexpr int NOTE_BAD_NAME = -1;      // the file name is not a single name
inline constexpr int NOTE_NOT_OWN_FILE = -2;  // not the user's own regular file
inline constexpr int NOTE_SHORT_WRITE = -3;   // the entry was written only in part

// write_entry for a fatal-signal handler: `logs_dir` is the data root's "logs" folder. It
// allocates nothing and calls only async-signal-safe functions.
int write_entry_raw(const char* logs_dir, const char* file_name, const char* bytes, size_t len);

}  // namespace dessaro_log::diag
