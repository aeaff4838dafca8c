/*
 * Reads an index job's progress text from its end for the newest usable record, and answers small
 * questions about knowledge bases and translation from the arguments alone, keeping no state.
 * Lines go through the lenient JSON readers, so a malformed one counts as no record. The list
 * kb_scope_models builds has the form kb_missing_model takes, so the order of the knowledge bases
 * decides which missing model is named first.
 */
#include "data/kb.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "data/json_read.h"
#include "support/text.h"
#include "texts/i18n.h"

namespace data::kb {
namespace {

namespace jr = json_read;

// Both file counts are required; missing byte counts become 0, while a missing eta_seconds stays
// absent, so "unknown" differs from zero seconds left.
std::optional<KbIndexProgress> progress_of(std::string_view line) {
  const auto doc = jr::parse(line);
  if (!doc || jr::str(*doc, "type") != "progress") return std::nullopt;
  const auto done = jr::count(*doc, "files_done");
  const auto total = jr::count(*doc, "files_total");
  if (!done || !total) return std::nullopt;
  return KbIndexProgress{*done, *total, jr::count(*doc, "bytes_done").value_or(0),
                         jr::count(*doc, "bytes_total").value_or(0),
                         jr::count(*doc, "eta_seconds")};
}

}  // namespace

std::optional<KbIndexProgress> KbIndexProgress::last_in(std::string_view text) {
  size_t end = text.size();
  while (true) {
    // With end at 0, end - 1 would wrap to the largest size_t and rfind would search the whole
    // text again, so a text starting with a newline would loop forever.
    const size_t nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
    std::string_view line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto p = progress_of(line)) return p;
    if (nl == std::string_view::npos) return std::nullopt;
    end = nl;
  }
}

std::string kb_eta_text(uint64_t seconds) {
  if (seconds < 60)
    return i18n::trf("kb.eta_s", {{"n", std::to_string(std::max<uint64_t>(seconds, 1))}});
  return i18n::trf("kb.eta_min", {{"n", std::to_string(dessaro_core::text::minutes_up(seconds))}});
}

// With a kb_id the status is ignored; without one only "ready" entries count. The linear search
// keeps the models in order of first appearance.
std::vector<std::string> kb_scope_models(std::span<const KbEntry> kbs,
                                         std::optional<int64_t> kb_id) {
  std::vector<std::string> out;
  for (const KbEntry& kb : kbs) {
    const bool in_scope = kb_id ? kb.id == *kb_id : kb.status == "ready";
    if (!in_scope || kb.embed_model.empty()) continue;
    if (std::find(out.begin(), out.end(), kb.embed_model) == out.end())
      out.push_back(kb.embed_model);
  }
  return out;
}

std::optional<std::string> kb_missing_model(std::span<const std::string> models,
                                            const std::unordered_set<std::string>& installed,
                                            std::span<const CatalogModel> catalog) {
  for (const std::string& id : models) {
    if (installed.contains(id)) continue;
    const bool known = std::any_of(catalog.begin(), catalog.end(),
                                   [&](const CatalogModel& m) { return m.id == id; });
    // A missing model the catalog lacks is passed over and the search goes on, so an empty result
    // does not prove that all models are installed.
    if (known) return id;
  }
  return std::nullopt;
}

std::string effective_translate_tgt(const std::optional<TranslationMeta>& meta,
                                    std::string_view chosen) {
  if (!meta || meta->langs.empty()) return std::string(chosen);
  const auto listed = [&](std::string_view code) {
    return std::any_of(meta->langs.begin(), meta->langs.end(),
                       [&](const TranslationLang& l) { return l.code == code; });
  };
  if (listed(chosen)) return std::string(chosen);
  if (listed("en")) return "en";
  // Reached when neither the chosen code nor "en" is listed: with zh and fr listed and "de" chosen
  // the result is "fr"; with zh alone it stays "de".
  for (const TranslationLang& l : meta->langs)
    if (l.code != "zh") return l.code;
  return std::string(chosen);
}

}  // namespace data::kb
