// The engine's import of model files already on the machine: the scan for candidates, dismissing
// and restoring them, the list of imported models and the tied import job. The queries block and
// run on background tasks of the import feature; the job returns at once with its log.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "serve/jobs.h"
#include "texts/message.h"

namespace serve::finetune {

struct ImportCandidate {
  std::string source;
  std::string displayName;
  std::string quant;
  std::string ggufPath;  // the candidate's identity
  uint64_t sizeBytes = 0;
  bool alreadyImported = false;
  bool ignored = false;
  bool importable = true;
  std::optional<std::string> rejectReason;
  bool operator==(const ImportCandidate&) const = default;
};

struct ImportedModel {
  std::string id;
  std::string name;
  std::string source;
  std::string category;  // empty means chat to the lists
  bool installed = false;
  std::string gguf_path;
  uint64_t size_bytes = 0;
  bool operator==(const ImportedModel&) const = default;
};

// Readers of the replies. A scan reply that is not JSON is an error; one without a candidate
// array is an empty list.
std::expected<std::vector<ImportCandidate>, i18n::Message> parse_scan(std::string_view reply);
// None when the reply is missing or unreadable: the caller keeps what it had.
std::optional<std::vector<ImportedModel>> parse_imported(std::optional<std::string_view> reply);

std::expected<std::vector<ImportCandidate>, i18n::Message> import_scan();
std::expected<void, i18n::Message> import_ignore(const std::vector<std::string>& paths, bool undo);
// None when the engine could not be asked (a failed run is not an empty list).
std::optional<std::vector<ImportedModel>> imported_models();

// Paths go to the engine in absolute form, so a file name starting with "-" is never an option.
std::string engine_path_arg(const std::string& path);

// `--json import add <path> [--move -y]`, log "orvalis-import-<pid>-<seq>.log".
std::expected<jobs::JobWithLog, std::error_code> import_add_spawn(const std::string& path,
                                                                  bool move, uint64_t seq);

}  // namespace serve::finetune
