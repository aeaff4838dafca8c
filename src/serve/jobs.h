// Tied engine jobs: long engine work (model and backend downloads, speech synthesis, duplex voice,
// decision and DNA runs) started as children that carry the client's process id and write their
// progress to log files the client reads while they run. Owns the job-log creation (`ndjson_log`),
// the safe file names and the spawners with their argument vectors, environment and streams.
// Knowledge-base indexing and generation rounds use the same pieces (kb_commands.h, gen_jobs.h).
// Every log lives in the private temporary folder, created exclusively with mode 0600. The
// feature subsystems call these from background tasks and keep the child in a guarded slot.
#pragma once

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/log_follow.h"
#include "support/process.h"
#include "support/unique_fd.h"

namespace serve::jobs {

// Two write handles on one new, empty file that share its offset in append mode, so standard
// output and standard error interleave in the order they are written. An earlier file at the path
// is removed first; the new one is created exclusively, never through a link, mode 0600.
struct LogHandles {
  dessaro_core::UniqueFd out;
  dessaro_core::UniqueFd err;
};
std::expected<LogHandles, std::error_code> ndjson_log(const std::filesystem::path& path);

// A model or backend id reduced to ASCII letters, digits, '-', '.' and '_' for a file name.
std::string safe_name(std::string_view id);
// `stem`, a form of `id` fit for a file name, kept short enough for one: a long one keeps its
// first bytes (never cutting a character) and adds a digest of the whole id, so two long ids
// never share a file however alike their starts are.
std::string bounded_stem(std::string stem, std::string_view id);
// An id from the engine as part of a file name: ASCII letters, digits, '-', '.' and '_' and whole
// characters beyond ASCII are kept, anything else ('/' included) is dropped, and the result is
// bounded as above; a digest of the whole id follows also when something was dropped, so two ids
// that differ only there never share a file.
std::string id_stem(std::string_view id);
// "-<process id>": a job file named after what it is for also carries it, so two clients on one
// machine (the private folder is the user's, not the process's) never write into one file.
std::string process_tag();

// The path of `name` inside the private temporary folder (the folder is created when missing).
std::expected<std::filesystem::path, std::error_code> temp_path(std::string_view name);

// The caller's two log files of a job: standard output and standard error.
struct LogPair {
  std::filesystem::path out;  // ".out.log"
  std::filesystem::path err;  // ".err.log"
};

// Both outputs of a finished run and whether it exited with status 0.
struct CapturedRun {
  bool success = false;
  std::string out;
  std::string err;
};

// A started job and the log it names itself (the caller reads it and later deletes it).
struct JobWithLog {
  dessaro_core::process::Child child;
  std::filesystem::path log;
};

// `consent` is the consent argument list of the terms-notice module (empty until the user agreed
// to a model's terms in this run); it is passed by the caller because that state lives above here.
std::expected<JobWithLog, std::error_code> download_spawn(const std::string& model, bool yes,
                                                          const std::optional<std::string>& volume,
                                                          const std::vector<std::string>& consent);
std::expected<JobWithLog, std::error_code> backends_download_spawn(const std::string& backend);

// A writer thread of its own feeds the text and closes the input, so a job that stops reading
// never holds the caller; a child that left early does not make this fail.
std::expected<dessaro_core::process::Child, std::error_code> tts_spawn(
    const std::string& model, std::string_view text, const std::optional<std::string>& voice,
    const std::optional<std::string>& language, const std::filesystem::path& output,
    const LogPair& logs);
// The input stays open in the returned child: the duplex feature ends a session through it.
std::expected<dessaro_core::process::Child, std::error_code> duplex_spawn(const std::string& model,
                                                                          const LogPair& logs);
// A writer thread of its own feeds the request and closes the input; the returned child holds no
// input stream. When that thread cannot start, the child is stopped and the error returned.
std::expected<dessaro_core::process::Child, std::error_code> decision_spawn(
    const std::string& model, std::string request, const LogPair& logs);
std::expected<dessaro_core::process::Child, std::error_code> dna_spawn(
    const std::vector<std::string>& args, const LogPair& logs);

// Pieces every job spawner of the engine client uses.
// A file created anew (an earlier one removed first), exclusively, mode 0600, never through a
// link; for writing.
std::expected<dessaro_core::UniqueFd, std::error_code> create_fresh(const std::filesystem::path& p);
// The tool with `args`; KELVARN_NOTICE_CLIENT=desktop when `notice_client`; environment otherwise
// untouched (the tied start adds KELVARN_PARENT_PID).
dessaro_core::process::Command job_command(const std::vector<std::string>& args,
                                           bool notice_client);
// Removes files, ignoring every failure.
void remove_quietly(std::initializer_list<std::filesystem::path> paths);
// A tied job whose two streams both go to the new log `log_name` in the private temp folder.
std::expected<JobWithLog, std::error_code> spawn_logged(const std::string& log_name,
                                                        const std::vector<std::string>& args,
                                                        bool notice_client);

}  // namespace serve::jobs
