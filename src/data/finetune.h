// Records of the engine's cloud fine-tuning replies: recipes, the user's tuned models, a data
// validation and a cloud job's state. Lenient: a missing or mistyped member takes its default, an
// array element that is no object still gives one record. Read by serve/finetune_calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace data::finetune {

struct FtRecipe {
  std::string id;
  std::string title;
  std::string input_hint;
  std::string capability;
  std::string outcome;
  std::string example;
  std::string caveat;
  std::string input_kind;  // "chat_samples": conversations in JSON lines; else a two-column table
  std::string eta_text;
  std::string data_hint;
  uint64_t estimated_mc = 0;  // thousandths of a compute hour
  bool operator==(const FtRecipe&) const = default;
};

struct FtModel {
  std::string id;
  std::string name;
  std::string base_id;
  std::string category;
  bool installed = false;
  std::string path;
  uint64_t bytes = 0;
  bool operator==(const FtModel&) const = default;
};

struct FtValidation {
  bool ok = false;
  uint64_t count = 0;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  uint64_t estimated_mc = 0;  // 0: no estimate, the charge follows actual usage
  bool operator==(const FtValidation&) const = default;
};

struct FtJob {
  std::string id;
  std::string status;  // "queued", "training", "done", "failed", "canceled"
  std::optional<std::string> error;
  std::optional<std::string> phase;
  bool running() const { return status == "queued" || status == "training"; }
  bool ended() const { return status == "done" || status == "failed" || status == "canceled"; }
  bool operator==(const FtJob&) const = default;
};

// The list under "recipes" / "models" of a parsed reply; empty when missing or not an array.
// `json_text` must be one JSON document (the callers report parse failures themselves).
std::vector<FtRecipe> parse_recipes(std::string_view json_text);
std::vector<FtModel> parse_models(std::string_view json_text);
FtValidation parse_validation(std::string_view json_text);
FtJob parse_job(std::string_view json_text);

// An id that came from the engine and may enter an argument: ASCII letters, digits, '.', '_' and
// '-' and printing characters beyond ASCII (valid UTF-8, no invisible or direction marks), not
// empty and not starting with '-' (it would read as an option). No '/', space or control
// character. A file named after it takes `serve::jobs::id_stem` of it, never the id itself.
bool is_safe_id(std::string_view id);

// The download percentage of a tied download's log: the last piece (split at every CR and LF)
// holding a '%', the digits of the number right before it, integer part only ("12.5%" is 12);
// none when there is no such piece or the number is above 255.
std::optional<uint8_t> download_pct(std::string_view log_text);

}  // namespace data::finetune
