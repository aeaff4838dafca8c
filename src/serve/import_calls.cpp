/*
 * Runs the engine's import subcommands and turns their JSON replies into plain structs. The scan
 * and the list each have a runner that calls the engine and a parser that takes only text, so a
 * reply can be read without starting a process. Dismissing candidates and adding a model first
 * make the caller's paths absolute, then check them for refused values, and only then start the
 * engine. The import job returns its child and log without waiting for a result.
 */
#include "serve/import_calls.h"

#include <unistd.h>

#include "data/json_read.h"
#include "serve/argv.h"
#include "serve/engine.h"
#include "serve/runners.h"
#include "support/text.h"

namespace serve::finetune {

namespace jr = data::json_read;
using nlohmann::json;

namespace {

// An entry that is no object still gives a candidate, with the struct's defaults, so the result
// has one element for each array entry.
ImportCandidate candidate_of(const json& v) {
  ImportCandidate c;
  if (!v.is_object()) return c;
  c.source = jr::str_or(v, "source");
  c.displayName = jr::str_or(v, "displayName");
  c.quant = jr::str_or(v, "quant");
  c.ggufPath = jr::str_or(v, "ggufPath");
  c.sizeBytes = jr::count(v, "sizeBytes").value_or(0);
  c.alreadyImported = jr::flag_or(v, "alreadyImported", false);
  c.ignored = jr::flag_or(v, "ignored", false);
  c.importable = jr::flag_or(v, "importable", true);
  c.rejectReason = jr::str(v, "rejectReason");
  return c;
}

ImportedModel imported_of(const json& v) {
  ImportedModel m;
  if (!v.is_object()) return m;
  m.id = jr::str_or(v, "id");
  m.name = jr::str_or(v, "name");
  m.source = jr::str_or(v, "source");
  m.category = jr::str_or(v, "category");
  m.installed = jr::flag_or(v, "installed", false);
  m.gguf_path = jr::str_or(v, "ggufPath");
  m.size_bytes = jr::count(v, "sizeBytes").value_or(0);
  return m;
}

}  // namespace

std::expected<std::vector<ImportCandidate>, i18n::Message> parse_scan(std::string_view reply) {
  const std::string_view trimmed = dessaro_core::text::trim(reply);
  const auto doc = jr::parse(trimmed);
  if (!doc) return std::unexpected(i18n::Message::tr("serve.err.bad_response"));
  std::vector<ImportCandidate> out;
  if (const json* list = jr::member(*doc, "candidates"); list && list->is_array())
    for (const auto& v : *list) out.push_back(candidate_of(v));
  return out;
}

std::optional<std::vector<ImportedModel>> parse_imported(std::optional<std::string_view> reply) {
  if (!reply) return std::nullopt;
  const auto doc = jr::parse(dessaro_core::text::trim(*reply));
  if (!doc) return std::nullopt;
  const json* list = jr::member(*doc, "models");
  // Stricter than the scan: a document without the array gives none, because an empty list would
  // say that no model is imported.
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<ImportedModel> out;
  for (const auto& v : *list) out.push_back(imported_of(v));
  return out;
}

std::expected<std::vector<ImportCandidate>, i18n::Message> import_scan() {
  auto out = engine::engine_run({"--json", "import", "scan"});
  if (!out) return std::unexpected(out.error());
  return parse_scan(*out);
}

std::string engine_path_arg(const std::string& path) {
  std::error_code ec;
  // The file need not exist: in /data, "-x.gguf" becomes "/data/-x.gguf". When the call fails, the
  // path goes on as given to the check its callers make next.
  const auto abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.string();
}

std::expected<void, i18n::Message> import_ignore(const std::vector<std::string>& paths, bool undo) {
  std::vector<std::string> args{"--json", "import", "ignore"};
  for (const auto& p : paths) args.push_back(engine_path_arg(p));
  // The first three entries are fixed words, so the check starts at the paths; `--undo` is added
  // after it, or it would be checked as one of them.
  if (auto refused = engine::refused_values(std::span(args).subspan(3)))
    return std::unexpected(*refused);
  if (undo) args.emplace_back("--undo");
  auto out = engine::engine_run(args);
  if (!out) return std::unexpected(out.error());
  return {};
}

std::optional<std::vector<ImportedModel>> imported_models() {
  const auto out = engine::engine_cmd_capture({"--json", "import", "list"});
  if (!out) return std::nullopt;
  return parse_imported(*out);
}

std::expected<jobs::JobWithLog, std::error_code> import_add_spawn(const std::string& path,
                                                                  bool move, uint64_t seq) {
  std::vector<std::string> args{"--json", "import", "add", engine_path_arg(path)};
  // `args.back()` is the path only until the options below are added, so this check has to stay
  // above them.
  if (auto refused = engine::refused_value_code({args.back()})) return std::unexpected(*refused);
  if (move) args.insert(args.end(), {"--move", "-y"});
  const std::string name =
      "orvalis-import-" + std::to_string(::getpid()) + "-" + std::to_string(seq) + ".log";
  // An import never asks for a model's terms: no consent arguments, no notice client.
  return jobs::spawn_logged(name, args, false);
}

}  // namespace serve::finetune
