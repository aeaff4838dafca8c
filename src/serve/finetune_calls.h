// The cloud fine-tuning commands of the engine tool (`finetune …`), the tied download of a tuned
// model with its progress, and the merge of the user's data files into one upload file. The
// client never talks to the cloud itself. Every function blocks; the fine-tuning feature runs
// them on background tasks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "data/finetune.h"
#include "serve/jobs.h"
#include "support/process.h"
#include "texts/message.h"

namespace serve::finetune {

using data::finetune::FtJob;
using data::finetune::FtModel;
using data::finetune::FtRecipe;
using data::finetune::FtValidation;

// The argument vectors, exactly as the tool takes them.
std::vector<std::string> recipes_args();
std::vector<std::string> models_args();
std::vector<std::string> validate_args(const std::string& recipe, const std::string& file);
std::vector<std::string> submit_args(const std::string& recipe, const std::string& file,
                                     const std::string& request_id, uint64_t confirmed_mc);
std::vector<std::string> status_args(const std::string& job);

std::expected<std::vector<FtRecipe>, i18n::Message> finetune_recipes();
// A failed run is an error, never an empty list: "no tuned models" only from a good reply.
std::expected<std::vector<FtModel>, i18n::Message> finetune_models();
std::expected<FtValidation, i18n::Message> finetune_validate(const std::string& recipe,
                                                             const std::string& file);
// The job id (trimmed output). An id the client could not safely pass back to the tool or put
// into a file name counts as a failed submission.
std::expected<std::string, i18n::Message> finetune_submit(const std::string& recipe,
                                                          const std::string& file,
                                                          const std::string& request_id,
                                                          uint64_t confirmed_mc);
std::expected<FtJob, i18n::Message> finetune_status(const std::string& job);
// `finetune cancel <job>`, `finetune rm <id>`, `serve load <model>`: nothing on success.
std::optional<i18n::Message> finetune_cancel(const std::string& job);
std::optional<i18n::Message> finetune_rm(const std::string& id);
std::optional<i18n::Message> serve_load(const std::string& model);

// "desk-<pid>-<nanoseconds since the epoch>": one per confirmed submission, so a retried create
// is recognised by the engine as the same request.
std::string new_request_id();

// An engine reply as the fine-tuning readers take it: the text when it is one JSON document (a
// number no double holds spoils only its member), else the fault in the user's words.
std::expected<std::string, i18n::Message> as_json_reply(std::string text);

// The running tuned-model download and its log (standard error; the caller removes it).
struct FtDownload {
  dessaro_core::process::Child child;
  std::filesystem::path log;
};
std::expected<FtDownload, std::error_code> finetune_download_spawn(const std::string& job);
// The percentage the log shows last; none when unreadable or without one.
std::optional<uint8_t> read_ft_download_pct(const std::filesystem::path& log);
// The download's log as its poll reads it: at each read only what was appended since the last
// (its lines end at CR as well, as a progress bar's do), and the newest percentage (the bar's line
// as it stands counts too), so neither work nor memory grows with the log.
struct DownloadWatch {
  explicit DownloadWatch(std::filesystem::path path,
                         size_t budget = dessaro_core::LogFollow::BUDGET)
      : log(std::move(path), "\r\n", budget) {}
  // Reads what is new; `finished`: the download has exited, so up to the end, every line.
  void read(bool finished);

  dessaro_core::LogFollow log;
  std::optional<uint8_t> pct;
};

// The upload file: every chosen file in order, each ending in exactly one line feed, all of one
// form (JSON lines or a two-column table), at most 16 MiB together. Written anew, mode 0600, in
// the private temporary folder; its extension follows the recipe's input kind. The error texts
// are fixed Chinese texts.
inline constexpr uint64_t MERGE_LIMIT = 16ull * 1024 * 1024;
std::expected<std::string, std::string> merge_data_files(const std::vector<std::string>& paths,
                                                         std::string_view input_kind);
// The merged text alone (no file written); the same checks and errors.
std::expected<std::string, std::string> merged_text(const std::vector<std::string>& paths);

}  // namespace serve::finetune
