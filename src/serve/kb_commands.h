// Knowledge-base commands of the engine: listing, estimating, the tied index job with its two
// files (progress lines on standard output, diagnostics on standard error), its progress and
// error readers, removal, the digest list and the search run. The knowledge-base feature and the
// chat digest viewer call these from background tasks. Errors come back as messages: a text key
// turned into words when painted, or the engine's own cleaned message.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "data/kb.h"
#include "serve/jobs.h"
#include "support/log_follow.h"
#include "texts/message.h"

namespace serve::engine::kb {

struct KbEstimate {
  int64_t est_chunks = 0;
  int64_t est_seconds = 0;
  bool warn = false;  // the engine advises against indexing now
  bool operator==(const KbEstimate&) const = default;
};

std::expected<std::vector<data::kb::KbEntry>, i18n::Message> kb_list();
std::expected<KbEstimate, i18n::Message> kb_estimate(int64_t kb_id);

// Pure readers of the two replies (no reply: the tool was missing or failed).
std::expected<std::vector<data::kb::KbEntry>, i18n::Message> parse_kb_list(
    std::optional<std::string_view> reply);
std::expected<KbEstimate, i18n::Message> parse_kb_estimate(std::optional<std::string_view> reply);

// The index job: standard output to "orvalis-kb-index-<id>-<pid>.progress.jsonl", standard error to
// "orvalis-kb-index-<id>-<pid>.log"; the job is known by the ".log" path. A job that cannot be
// started leaves neither file behind. `consent` as for serve::jobs::download_spawn.
std::expected<jobs::JobWithLog, std::error_code> kb_index_spawn(
    int64_t kb_id, const std::vector<std::string>& consent);
// The same, telling a file that could not be made from a tool that could not start.
struct IndexStartError {
  bool file = false;  // one of the two files could not be created
  std::error_code code;
};
std::expected<jobs::JobWithLog, IndexStartError> kb_index_start(
    int64_t kb_id, const std::vector<std::string>& consent);
// The progress file beside a job's ".log" file.
std::filesystem::path progress_path_of(const std::filesystem::path& log);
// A running index job's progress file (beside its ".log" file) followed a poll at a time through
// the one log follower: each read takes only the lines written since the last one and gives the
// newest complete progress record so far; nothing before the first one or while unreadable.
// Memory stays bounded however long the job writes. Not for two threads at once.
class IndexProgress {
 public:
  explicit IndexProgress(const std::filesystem::path& log)
      : log_(log), file_(progress_path_of(log)) {}
  // `finished`: the job is gone, so an unended last line counts too.
  std::optional<data::kb::KbIndexProgress> read(bool finished = false);
  const std::filesystem::path& log() const { return log_; }

 private:
  std::filesystem::path log_;
  dessaro_core::LogFollow file_;
  std::optional<data::kb::KbIndexProgress> last_;
};
// The cleaned message of a failed job's ".log" file (also used for other jobs' error logs).
std::optional<std::string> read_index_error(const std::filesystem::path& log);
// Deletes the ".log" file, then the progress file; never fails.
void kb_index_remove_logs(const std::filesystem::path& log);

std::expected<void, i18n::Message> kb_rm(int64_t kb_id);

// The trimmed output of the digest listing, or the error of the run.
std::expected<std::string, i18n::Message> kb_digest_text(int64_t kb_id, const std::string& model);

// `kb digest <id> --model <model> --json` as a tied child: standard input the null device,
// standard output and error piped; no consent arguments and no notice-client variable.
std::expected<dessaro_core::process::Child, std::error_code> kb_digest_spawn(
    int64_t kb_id, const std::string& model);
// Reads `fd` to its end (or a read error) through an 8 KiB buffer, handing each newline-terminated
// line, and a last unterminated one, to `line`.
void read_lines(dessaro_core::UniqueFd& fd, const std::function<void(std::string_view)>& line);
// The whole stream as text; empty when it is not valid UTF-8 or cannot be read.
std::string read_text_to_end(dessaro_core::UniqueFd& fd);

// "serve.err.bad_response".
i18n::Message bad_response();

// The digest list read by the viewer's reader (`digest_list_of`: text -> optional list); a text it
// cannot read gives "bad response".
template <class DigestListOf>
auto kb_digest_list(int64_t kb_id, const std::string& model, DigestListOf&& digest_list_of)
    -> std::expected<typename decltype(digest_list_of(std::string_view{}))::value_type,
                     i18n::Message> {
  auto text = kb_digest_text(kb_id, model);
  if (!text) return std::unexpected(text.error());
  auto list = digest_list_of(std::string_view(*text));
  if (!list) return std::unexpected(bad_response());
  return std::move(*list);
}

}  // namespace serve::engine::kb

namespace serve::jobs {

// The search run itself; its reply matters whatever the exit status, so it is not one of the
// short-command runners. It runs until the tool ends; a tool that cannot be started gives
// "unreachable".
std::expected<CapturedRun, i18n::Message> kb_search_run(const std::string& query, uint64_t k,
                                                        std::optional<int64_t> kb_id);

// The search outcome made by the search feature's reader (`parse`: success, standard output,
// standard error -> its outcome or an error), or the start error.
template <class Parse>
auto kb_search(const std::string& query, uint64_t k, std::optional<int64_t> kb_id, Parse&& parse)
    -> decltype(parse(true, std::string_view{}, std::string_view{})) {
  auto run = kb_search_run(query, k, kb_id);
  if (!run) return std::unexpected(run.error());
  return parse(run->success, std::string_view(run->out), std::string_view(run->err));
}

}  // namespace serve::jobs
