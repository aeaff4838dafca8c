/*
 * Starts engine runs as child processes whose output goes to log files created anew for each run.
 * A spawn function builds the argument list, opens its log or pair of logs, and hands the command,
 * the log handles and the input mode to `start`, which removes the logs again when the child
 * cannot be started. Text for a job's standard input is written by a detached thread, so the spawn
 * returns without waiting for the job to read it. The naming helpers turn ids into file names of
 * bounded length.
 */
#include "serve/jobs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "common/tied_child.h"
#include "serve/argv.h"
#include "serve/engine.h"
#include "support/fd_io.h"
#include "support/guarded_thread.h"
#include "support/private_temp.h"

namespace serve::jobs {

using dessaro_core::UniqueFd;
using dessaro_core::process::Child;
using dessaro_core::process::Command;
using dessaro_core::process::Stdio;

namespace {

// Call it straight after the failed call and before any clean-up: a close or an unlink in between
// may overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Opens `path` anew with `flags` added to the safe creation flags.
std::expected<UniqueFd, std::error_code> create_with(const std::filesystem::path& path, int flags) {
  // The old name goes first, so the job gets a new file and a reader that still has the previous
  // log open keeps the old one. A name that was not there is no error.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
  // O_EXCL fails if the name has come back since the unlink, even as a symbolic link. Mode 0600
  // leaves the log to the user alone.
  UniqueFd fd(::open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::unexpected(last_error());
  return fd;
}

std::expected<LogHandles, std::error_code> open_pair(const LogPair& logs) {
  auto out = create_fresh(logs.out);
  if (!out) return std::unexpected(out.error());
  auto err = create_fresh(logs.err);
  if (!err) {
    // Both logs exist or neither does: a pair that is only half open is taken back before the
    // error is returned.
    remove_quietly({logs.out});
    return std::unexpected(err.error());
  }
  return LogHandles{std::move(*out), std::move(*err)};
}

// Starts a job whose streams go to `handles`; a failed start removes `files`.
std::expected<Child, std::error_code> start(Command command, LogHandles handles, Stdio input,
                                            std::initializer_list<std::filesystem::path> files) {
  command.stdin_mode(input).stdout_file(std::move(handles.out)).stderr_file(std::move(handles.err));
  auto child = vestral_desktop::tied_child::spawn_tied(command);
  if (!child) remove_quietly(files);
  return child;
}

// A single-log job named by the spawner itself.
std::expected<JobWithLog, std::error_code> spawn_single_log(const std::string& log_name,
                                                            const std::vector<std::string>& args,
                                                            bool notice_client) {
  auto log = temp_path(log_name);
  if (!log) return std::unexpected(log.error());
  auto handles = ndjson_log(*log);
  if (!handles) return std::unexpected(handles.error());
  // `ndjson_log` removes its own file when it fails, so the path is handed over for removal only
  // from here on.
  auto child = start(job_command(args, notice_client), std::move(*handles), Stdio::Null, {*log});
  if (!child) return std::unexpected(child.error());
  return JobWithLog{std::move(*child), std::move(*log)};
}

// With `Piped` the write end stays in the child's `stdin_pipe()`, and the caller has to fill it,
// pass it on or close it; `Null` is for a job that gets no input.
std::expected<Child, std::error_code> spawn_with_pair(const std::vector<std::string>& args,
                                                      const LogPair& logs, Stdio input) {
  auto handles = open_pair(logs);
  if (!handles) return std::unexpected(handles.error());
  return start(job_command(args, false), std::move(*handles), input, {logs.out, logs.err});
}

}  // namespace

std::expected<UniqueFd, std::error_code> create_fresh(const std::filesystem::path& p) {
  return create_with(p, O_WRONLY);
}

Command job_command(const std::vector<std::string>& args, bool notice_client) {
  Command command = serve::engine::engine_cli_command();
  command.args(args);
  if (notice_client) command.env("KELVARN_NOTICE_CLIENT", "desktop");
  return command;
}

void remove_quietly(std::initializer_list<std::filesystem::path> paths) {
  // Results are ignored because the callers here already have an error to return. A failed unlink
  // changes errno, so that error must be read beforehand.
  for (const auto& p : paths) ::unlink(p.c_str());
}

std::expected<JobWithLog, std::error_code> spawn_logged(const std::string& log_name,
                                                        const std::vector<std::string>& args,
                                                        bool notice_client) {
  return spawn_single_log(log_name, args, notice_client);
}

std::expected<LogHandles, std::error_code> ndjson_log(const std::filesystem::path& path) {
  auto first = create_with(path, O_WRONLY | O_APPEND);
  if (!first) return std::unexpected(first.error());
  // A duplicate shares the file offset and the append flag with the first handle, so standard
  // output and standard error follow each other in one log. A second plain open would start at
  // offset 0 and write over the first stream's lines.
  UniqueFd second(::fcntl(first->get(), F_DUPFD_CLOEXEC, 0));
  if (!second.valid()) {
    const auto error = last_error();
    first->reset();
    remove_quietly({path});
    return std::unexpected(error);
  }
  return LogHandles{std::move(*first), std::move(second)};
}

// The process id keeps the names of two running instances apart. Within one process the same id
// gives the same name again.
std::string process_tag() { return "-" + std::to_string(::getpid()); }

// Characters are dropped, not replaced, so two ids can meet in one name: "a/b" and "ab" both give
// "ab". `id_stem` adds a digest in that case.
std::string safe_name(std::string_view id) {
  std::string out;
  for (const char c : id) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_';
    if (keep) out += c;
  }
  return out;
}

namespace {

// Bytes of an id's start a file name keeps; with the digest, the prefix, the process tag and the
// extension a name stays far below the 255 bytes a file name may have.
constexpr size_t READABLE = 64;

std::string digest(std::string_view id) {
  uint64_t h = 14695981039346656037ull;  // 64-bit FNV-1a
  for (const char c : id) {
    // Without the cast a byte from 0x80 up could be sign-extended where char is signed, and would
    // then change the upper bits of the hash too.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return fmt::format("{:016x}", h);
}

// The length of the UTF-8 character at the start of `s`, or 0 when it is not a whole, valid one.
size_t utf8_char(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // Reads the first byte unasked, so `s` must not be empty; the loop in `id_stem` sees to that.
  const unsigned char lead = b(0);
  // ASCII gives 0 as well, so `id_stem` drops a slash or a space although it is valid UTF-8. Leads
  // 0x80 to 0xC1 are continuation bytes or could only start overlong forms. Leads from 0xF5 up
  // come out as 3 here and are turned away on the next line.
  const size_t n = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (n == 0 || lead >= 0xF5 || s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((b(i) & 0xC0) != 0x80) return 0;
  // After 0xE0 a second byte below 0xA0 would be an overlong form, and after 0xED one from 0xA0 up
  // a surrogate: ED A0 80 would be U+D800.
  if (n == 3 && ((lead == 0xE0 && b(1) < 0xA0) || (lead == 0xED && b(1) >= 0xA0))) return 0;
  // The same for four bytes: F0 followed by less than 0x90 is overlong, F4 followed by 0x90 or
  // more lies beyond U+10FFFF.
  if (n == 4 && ((lead == 0xF0 && b(1) < 0x90) || (lead == 0xF4 && b(1) >= 0x90))) return 0;
  return n;
}

}  // namespace

// `id` must be the full id and not the stem, so that ids with the same first 64 bytes still get
// different digests. A cut name has at most 64 + 1 + 16 = 81 bytes.
std::string bounded_stem(std::string stem, std::string_view id) {
  if (stem.size() <= READABLE) return stem;
  // `stem[cut]` is the first byte to go. While it is a continuation byte the cut lies inside a
  // character, so it moves back: with a three-byte character at 62 to 64, the cut goes from 64 to
  // 62 and the whole character is left out.
  size_t cut = READABLE;
  while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
  stem.resize(cut);
  return stem + "-" + digest(id);
}

std::string id_stem(std::string_view id) {
  std::string out;
  bool dropped = false;
  for (size_t i = 0; i < id.size();) {
    const char c = id[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_') {
      out += c;
      ++i;
    } else if (const size_t n = utf8_char(id.substr(i))) {
      out += id.substr(i, n);
      i += n;
    } else {
      dropped = true;
      ++i;
    }
  }
  // A dropped byte makes even a short name ambiguous, so it gets the digest here: "a b" becomes
  // "ab-" and 16 hex digits, while "ab" stays as it is. A longer name gets its one digest from
  // `bounded_stem`.
  if (dropped && out.size() <= READABLE) return out + "-" + digest(id);
  return bounded_stem(std::move(out), id);
}

std::expected<std::filesystem::path, std::error_code> temp_path(std::string_view name) {
  auto dir = dessaro_core::private_temp::dir();
  if (!dir) return std::unexpected(dir.error());
  // An absolute `name` would replace the directory in this join; the names built here from ids
  // contain no slash.
  return *dir / name;
}

std::expected<JobWithLog, std::error_code> download_spawn(const std::string& model, bool yes,
                                                          const std::optional<std::string>& volume,
                                                          const std::vector<std::string>& consent) {
  if (auto refused = serve::engine::refused_value_code({model, volume.value_or("")}))
    return std::unexpected(*refused);
  std::vector<std::string> args{"--json", "download", model};
  args.insert(args.end(), consent.begin(), consent.end());
  if (volume) args.insert(args.end(), {"--to", *volume});
  if (yes) args.emplace_back("-y");
  // For the model "org/m:7b" in process 42 the log is "orvalis-download-orgm7b-42.log".
  return spawn_single_log(
      "orvalis-download-" + bounded_stem(safe_name(model), model) + process_tag() + ".log", args,
      true);
}

std::expected<JobWithLog, std::error_code> backends_download_spawn(const std::string& backend) {
  if (auto refused = serve::engine::refused_value_code({backend})) return std::unexpected(*refused);
  // The backend's log keeps only letters and digits of its name (no dots, dashes or slashes).
  std::string letters;
  for (const char c : backend)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) letters += c;
  return spawn_single_log(
      "orvalis-backend-" + bounded_stem(letters, backend) + process_tag() + ".log",
      {"--json", "backends", "download", backend, "-y"}, false);
}

std::expected<Child, std::error_code> tts_spawn(const std::string& model, std::string_view text,
                                                const std::optional<std::string>& voice,
                                                const std::optional<std::string>& language,
                                                const std::filesystem::path& output,
                                                const LogPair& logs) {
  // The text is not among the checked values because it goes through standard input and never
  // becomes an argument.
  if (auto refused = serve::engine::refused_value_code(
          {model, output.native(), voice.value_or(""), language.value_or("")}))
    return std::unexpected(*refused);
  std::vector<std::string> args{"--json", "run", model, "-o", output.string()};
  if (voice) args.insert(args.end(), {"--voice", *voice});
  if (language) args.insert(args.end(), {"--language", *language});
  auto child = spawn_with_pair(args, logs, Stdio::Piped);
  if (!child) return child;
  // The text goes from a thread of its own: a job that stops reading must not hold the spawn
  // (and with it the child, out of reach of a stop) until its input drains. The outcome is read
  // from the logs like any other run's, so a failed write is not reported.
  try {
    // The thread owns the pipe and its own copy of the text, since `text` is only a view and the
    // caller may be gone before the job has read it all. When the thread is done the pipe closes,
    // which gives the job its end of input.
    dessaro_core::guarded::start(
        [input = std::move(child->stdin_pipe()), body = std::string(text)] {
          (void)dessaro_core::fd_io::write_all(input.get(), body);
        },
        dessaro_core::guarded::LOGGED_ONLY)
        .detach();
  } catch (const std::system_error& e) {
    // No thread means no text for the job, so it is ended; the wait collects it, or it would
    // remain as a zombie.
    child->kill();
    (void)child->wait();
    return std::unexpected(e.code());
  }
  return child;
}

std::expected<Child, std::error_code> duplex_spawn(const std::string& model, const LogPair& logs) {
  if (auto refused = serve::engine::refused_value_code({model})) return std::unexpected(*refused);
  // Nothing is written here: the open input pipe goes to the caller inside the returned child.
  return spawn_with_pair({"--json", "run", model, "--mic"}, logs, Stdio::Piped);
}

std::expected<Child, std::error_code> decision_spawn(const std::string& model, std::string request,
                                                     const LogPair& logs) {
  if (auto refused = serve::engine::refused_value_code({model})) return std::unexpected(*refused);
  // The "-" has the request read from standard input, so its size is not bound by the limit on
  // arguments.
  auto child = spawn_with_pair({"--json", "run", model, "--request", "-"}, logs, Stdio::Piped);
  if (!child) return child;
  try {
    dessaro_core::guarded::start(
        [input = std::move(child->stdin_pipe()), text = std::move(request)] {
          (void)dessaro_core::fd_io::write_all(input.get(), text);
        },
        dessaro_core::guarded::LOGGED_ONLY)
        .detach();
  } catch (const std::system_error& e) {
    // Without its request the job could only wait for ever: stop it and report the failure.
    child->stdin_pipe().reset();
    child->kill();
    (void)child->wait();
    return std::unexpected(e.code());
  }
  return child;
}

// Takes the finished argument list, subcommand included, and passes it on as it is.
std::expected<Child, std::error_code> dna_spawn(const std::vector<std::string>& args,
                                                const LogPair& logs) {
  return spawn_with_pair(args, logs, Stdio::Null);
}

}  // namespace serve::jobs
