/*
 * Runs the engine's `kb` commands and turns what they print into values or messages. Short
 * commands are captured whole and handed to the parsers, which tell a missing reply from an
 * unreadable one. Indexing instead starts a tied child writing to two files; the caller keeps the
 * ".log" path, from which the progress path is derived for polling, error reading and removal. The
 * digest child hands its output over through pipes, for which the two stream readers are suited.
 * Search returns both outputs together with the exit result, leaving their meaning to the caller.
 */
#include "serve/kb_commands.h"

#include <unistd.h>

#include <cerrno>
#include <limits>

#include "common/tied_child.h"
#include "data/json_read.h"
#include "serve/argv.h"
#include "serve/engine.h"
#include "serve/runners.h"
#include "serve/stderr_clean.h"
#include "support/private_temp.h"
#include "support/read_file.h"
#include "support/text.h"

namespace serve::engine::kb {

namespace jr = data::json_read;
using data::kb::KbEntry;
using data::kb::KbIndexProgress;
using nlohmann::json;

namespace {

i18n::Message unreachable() { return i18n::Message::tr("serve.err.unreachable_plain"); }

// An integer that fits a signed 64-bit value; floats, texts and larger numbers are none.
std::optional<int64_t> i64_of(const json* value) {
  if (!value) return std::nullopt;
  // Unsigned goes first because the parser's `is_number_integer` is also true for unsigned values:
  // 9223372036854775808 would reach the plain conversion below and turn negative instead of being
  // refused here.
  if (value->is_number_unsigned()) {
    const auto u = value->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<int64_t>();
  return std::nullopt;
}

// Only a usable id is required, since the other commands address a knowledge base by it; a missing
// or unfit chunk count becomes 0.
std::optional<KbEntry> entry_of(const json& item) {
  const auto id = i64_of(jr::member(item, "id"));
  if (!id) return std::nullopt;
  KbEntry e;
  e.id = *id;
  e.folder = jr::str_or(item, "folder");
  e.status = jr::str_or(item, "status");
  e.embed_model = jr::str_or(item, "embedModel");
  e.chunks = i64_of(jr::member(item, "chunks")).value_or(0);
  e.interrupted = jr::flag_or(item, "interrupted", false);
  return e;
}

// With the process id: every client's knowledge bases are numbered from 1, and the private folder
// is shared by all of the user's clients.
std::string log_name(int64_t kb_id) {
  return "orvalis-kb-index-" + std::to_string(kb_id) + jobs::process_tag();
}

}  // namespace

i18n::Message bad_response() { return i18n::Message::tr("serve.err.bad_response"); }

// An entry without a usable id is skipped, so it does not cost the user the rest of the list. An
// empty array is a valid answer and gives an empty list.
std::expected<std::vector<KbEntry>, i18n::Message> parse_kb_list(
    std::optional<std::string_view> reply) {
  if (!reply) return std::unexpected(unreachable());
  const auto doc = jr::parse(*reply);
  const json* kbs = doc ? jr::member(*doc, "kbs") : nullptr;
  if (!kbs || !kbs->is_array()) return std::unexpected(bad_response());
  std::vector<KbEntry> out;
  for (const auto& item : *kbs)
    if (auto e = entry_of(item)) out.push_back(std::move(*e));
  return out;
}

// Unlike the list, an empty array is an error here: the first element is the answer, and `front`
// must not be called without one. Unfit numbers in it read as 0.
std::expected<KbEstimate, i18n::Message> parse_kb_estimate(std::optional<std::string_view> reply) {
  if (!reply) return std::unexpected(unreachable());
  const auto doc = jr::parse(*reply);
  if (!doc) return std::unexpected(bad_response());
  const json* list = jr::member(*doc, "estimates");
  if (!list || !list->is_array() || list->empty()) return std::unexpected(bad_response());
  const json& first = list->front();
  KbEstimate e;
  e.est_chunks = i64_of(jr::member(first, "est_chunks")).value_or(0);
  e.est_seconds = i64_of(jr::member(first, "est_seconds")).value_or(0);
  e.warn = jr::flag_or(first, "warn", false);
  return e;
}

std::expected<std::vector<KbEntry>, i18n::Message> kb_list() {
  const auto reply = engine_cmd_capture({"kb", "list", "--json"});
  return parse_kb_list(reply ? std::optional<std::string_view>(*reply) : std::nullopt);
}

// One id is asked about, so the parser's use of the first estimate is enough. The run gets
// WORK_LIMIT in place of the default limit that `kb_list` uses.
std::expected<KbEstimate, i18n::Message> kb_estimate(int64_t kb_id) {
  const auto reply = engine_cmd_capture(
      {"--json", "kb", "index", std::to_string(kb_id), "--estimate"}, WORK_LIMIT);
  return parse_kb_estimate(reply ? std::optional<std::string_view>(*reply) : std::nullopt);
}

// Both files must exist before the start because the child takes their handles as its streams.
// Each failure undoes what was made before it, and `file` in the error tells a file step (true)
// from the start itself (false).
std::expected<jobs::JobWithLog, IndexStartError> kb_index_start(
    int64_t kb_id, const std::vector<std::string>& consent) {
  auto log = jobs::temp_path(log_name(kb_id) + ".log");
  if (!log) return std::unexpected(IndexStartError{true, log.error()});
  const auto progress = progress_path_of(*log);
  auto progress_fd = jobs::create_fresh(progress);
  if (!progress_fd) return std::unexpected(IndexStartError{true, progress_fd.error()});
  auto log_fd = jobs::create_fresh(*log);
  if (!log_fd) {
    // Only the progress file is this call's own at this point, so it is removed alone.
    jobs::remove_quietly({progress});
    return std::unexpected(IndexStartError{true, log_fd.error()});
  }

  // Standard input is the null device, so the job cannot be asked anything while it runs; consent
  // has to travel as arguments.
  std::vector<std::string> args{"kb", "index", std::to_string(kb_id), "-y", "--json"};
  args.insert(args.end(), consent.begin(), consent.end());
  auto command = jobs::job_command(args, true);
  command.stdin_mode(dessaro_core::process::Stdio::Null)
      .stdout_file(std::move(*progress_fd))
      .stderr_file(std::move(*log_fd));
  auto child = vestral_desktop::tied_child::spawn_tied(command);
  if (!child) {
    kb_index_remove_logs(*log);
    return std::unexpected(IndexStartError{false, child.error()});
  }
  return jobs::JobWithLog{std::move(*child), std::move(*log)};
}

// For callers that need just the code: whether a file or the tool failed is dropped.
std::expected<jobs::JobWithLog, std::error_code> kb_index_spawn(
    int64_t kb_id, const std::vector<std::string>& consent) {
  auto job = kb_index_start(kb_id, consent);
  if (!job) return std::unexpected(job.error().code);
  return std::move(*job);
}

// The model is checked before it becomes an argument, and a refusal starts nothing. Both outputs
// are pipes, so the caller has to drain both: a child blocks once a pipe it writes to is full.
std::expected<dessaro_core::process::Child, std::error_code> kb_digest_spawn(
    int64_t kb_id, const std::string& model) {
  if (auto refused = refused_value_code({model})) return std::unexpected(*refused);
  auto command =
      jobs::job_command({"kb", "digest", std::to_string(kb_id), "--model", model, "--json"}, false);
  command.stdin_mode(dessaro_core::process::Stdio::Null)
      .stdout_mode(dessaro_core::process::Stdio::Piped)
      .stderr_mode(dessaro_core::process::Stdio::Piped);
  return vestral_desktop::tied_child::spawn_tied(command);
}

// The view given to `line` points into `pending` and holds only during the call; copy it to keep
// it. With "ab" pending and "c\nde" read, the search starts at 2, finds the line end at 3, hands
// out "abc" and keeps "de" for the next read or the end.
void read_lines(dessaro_core::UniqueFd& fd, const std::function<void(std::string_view)>& line) {
  std::string pending;
  char buf[8192];
  while (fd.valid()) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // What is pending holds no line end: only the new bytes are searched, so a long line costs
    // one pass however many reads it takes.
    size_t from = pending.size();
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', from)) != std::string::npos; start = from = nl + 1)
      line(std::string_view(pending).substr(start, nl - start));
    pending.erase(0, start);
  }
  // Reached after a read error as well as at the end, so a line cut short by an error is also
  // handed out.
  if (!pending.empty()) line(pending);
}

std::string read_text_to_end(dessaro_core::UniqueFd& fd) {
  std::string all;
  char buf[8192];
  while (fd.valid()) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // An error discards what was already read, so a partial text is not taken for a whole one.
    if (n < 0) return {};
    if (n == 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  // Checked once over the whole text, since a character may be split between two reads.
  return dessaro_core::text::valid_utf8(all) ? all : std::string();
}

std::filesystem::path progress_path_of(const std::filesystem::path& log) {
  std::filesystem::path p = log;
  // Replaces only the last extension and supplies the dot itself: "x-3-41.log" becomes
  // "x-3-41.progress.jsonl".
  p.replace_extension("progress.jsonl");
  return p;
}

std::optional<KbIndexProgress> IndexProgress::read(bool finished) {
  file_.read_all_new(
      [&](std::string_view lines) {
        // Lines without a complete record leave the earlier one in place, so a poll that finds
        // nothing new still returns the last known progress.
        if (auto p = KbIndexProgress::last_in(lines)) last_ = std::move(p);
      },
      finished);
  return last_;
}

// Nothing when the file cannot be read; otherwise whatever the cleaner makes of its text.
std::optional<std::string> read_index_error(const std::filesystem::path& log) {
  const auto text = dessaro_core::read_private(log);
  if (!text) return std::nullopt;
  return clean_stderr_error(*text);
}

void kb_index_remove_logs(const std::filesystem::path& log) {
  jobs::remove_quietly({log, progress_path_of(log)});
}

// The tool's output on success is dropped; only an error is passed on.
std::expected<void, i18n::Message> kb_rm(int64_t kb_id) {
  auto done = engine_run({"kb", "rm", std::to_string(kb_id)}, WORK_LIMIT);
  if (!done) return std::unexpected(done.error());
  return {};
}

// `--list` sets this apart from `kb_digest_spawn`: it waits for the run and returns its text,
// after the same kind of check on the model.
std::expected<std::string, i18n::Message> kb_digest_text(int64_t kb_id, const std::string& model) {
  if (auto refused = refused_values({model})) return std::unexpected(*refused);
  return engine_run({"kb", "digest", std::to_string(kb_id), "--list", "--model", model, "--json"});
}

}  // namespace serve::engine::kb

namespace serve::jobs {

std::expected<CapturedRun, i18n::Message> kb_search_run(const std::string& query, uint64_t k,
                                                        std::optional<int64_t> kb_id) {
  if (auto refused = serve::engine::refused_values({query})) return std::unexpected(*refused);
  std::vector<std::string> args{"--json", "kb", "search", query, "-k", std::to_string(k)};
  // Without an id no `--kb` is passed, which leaves the scope of the search to the tool.
  if (kb_id) args.insert(args.end(), {"--kb", std::to_string(*kb_id)});
  auto command = serve::engine::engine_cli_command();
  // This run does not go through `spawn_tied`, which sets the parent id itself, so a value
  // inherited from this process's environment is taken out rather than handed on.
  command.args(args)
      .env_remove("KELVARN_PARENT_PID")
      .stdin_mode(dessaro_core::process::Stdio::Null)
      .stdout_mode(dessaro_core::process::Stdio::Piped)
      .stderr_mode(dessaro_core::process::Stdio::Piped);
  // A search over a large library may take long; the stop button lets the user move on, and
  // quitting kills the run, so it has no time limit of its own.
  auto out = serve::engine::run_command(command, serve::engine::NO_TIME_LIMIT);
  // A tool that cannot be started is the engine's fault, not a file's.
  if (!out) return std::unexpected(i18n::Message::tr("serve.err.unreachable_plain"));
  // A non-zero exit is still a result, with `success` false and both outputs kept for the caller's
  // parser.
  return CapturedRun{out->status.success(), std::move(out->stdout_bytes),
                     std::move(out->stderr_bytes)};
}

}  // namespace serve::jobs
