/*
 * Turns the knowledge-base choice, child output and digest listings into requests, ids, notices
 * and labels, without changing any state. KbPick::effective is the common gate: request_kb,
 * target_ids and picker_choice go through it, so a pick whose knowledge base is no longer ready
 * sends nothing, targets nothing and shows as off. The two JSON readers differ in strictness:
 * read_gen_line ignores what it does not know, while digest_list_of rejects the whole listing at
 * the first broken rule.
 */
#include "app/kb/chat_kb.h"

#include <algorithm>

#include "app/kb/rules.h"
#include "data/json_read.h"
#include "support/text.h"
#include "texts/i18n.h"

namespace vestral_desktop::app::kb {

namespace {

using nlohmann::json;
namespace text = dessaro_core::text;

// Null when the key is absent or `j` is not an object, since find then yields end(). The result
// points into `j` and lives only as long as it does.
const json* member(const json& j, const char* key) {
  const auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

bool has_type(const json& j, std::string_view type) {
  const json* t = member(j, "type");
  return t && t->is_string() && t->get_ref<const std::string&>() == type;
}

uint64_t array_len(const json& j, const char* key) {
  const json* a = member(j, key);
  return a && a->is_array() ? a->size() : 0;
}

}  // namespace

bool is_ready(const KbEntry& kb) { return kb.status == "ready"; }

std::optional<KbPick> KbPick::effective(const KbPick& pick, std::span<const KbEntry> kbs) {
  const bool usable = std::any_of(kbs.begin(), kbs.end(), [&](const KbEntry& e) {
    return is_ready(e) && (pick.kind == Kind::All || e.id == pick.id);
  });
  return usable ? std::optional(pick) : std::nullopt;
}

nlohmann::ordered_json KbPick::request(const KbPick& pick, bool digest) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (pick.kind == Kind::All)
    out["ids"] = "all";
  else
    out["ids"] = nlohmann::ordered_json::array({pick.id});
  if (digest) out["mode"] = "digest";
  return out;
}

std::optional<nlohmann::ordered_json> request_kb(nav::Pane pane, bool support,
                                                 const std::optional<KbPick>& pick,
                                                 std::span<const KbEntry> kbs, bool digest) {
  if (pane == nav::Pane::Vision || !support || !pick) return std::nullopt;
  const auto usable = KbPick::effective(*pick, kbs);
  if (!usable) return std::nullopt;
  return KbPick::request(*usable, digest);
}

std::vector<int64_t> target_ids(std::span<const KbEntry> kbs, const std::optional<KbPick>& pick) {
  std::vector<int64_t> out;
  if (!pick || !KbPick::effective(*pick, kbs)) return out;
  // effective has already found this id listed as ready, so it needs no second search.
  if (pick->kind == KbPick::Kind::One) return {pick->id};
  for (const auto& e : kbs)
    if (is_ready(e)) out.push_back(e.id);
  return out;
}

GenLine read_gen_line(std::string_view line) {
  GenLine out;
  const json j = data::json_read::parse_value(text::utf8_lossy(line));
  if (!j.is_object()) return out;
  // A result line sets the count even when it is 0; two changed and one malformed document give 3.
  // A missing or non-array field counts as 0.
  if (has_type(j, "result"))
    out.left_out = array_len(j, "changed") + array_len(j, "too_long") + array_len(j, "malformed");
  if (has_type(j, "progress")) {
    const json* done = member(j, "files_done");
    const json* total = member(j, "files_total");
    // Both counts must have been parsed as unsigned: a negative or fractional number drops the
    // progress instead of being converted to a wrong count.
    if (done && total && done->is_number_unsigned() && total->is_number_unsigned())
      out.progress = GenProgress{done->get<uint64_t>(), total->get<uint64_t>()};
  }
  return out;
}

i18n::Message error_of(std::string_view stderr_text) {
  std::vector<std::string_view> lines;
  for (const auto raw : text::split_cr_lf(stderr_text)) {
    const auto line = text::trim(raw);
    if (!line.empty()) lines.push_back(line);
  }
  // The lines are already trimmed, so a bare "Error: " has lost its space, misses the prefix and
  // cannot give an empty notice. Here the first match wins, while the fallback below takes the
  // last line.
  for (const auto line : lines)
    if (line.size() >= 7 && line.starts_with("Error: "))
      return i18n::Message::verbatim(std::string(line.substr(7)));
  if (lines.empty()) return i18n::Message::tr("kb.status.failed");
  return i18n::Message::verbatim(std::string(lines.back()));
}

i18n::Message gen_outcome(std::span<const i18n::Message> failures, bool model_changed,
                          std::string_view model_label, uint64_t left_out) {
  // A single failure goes back as the message it is; only several are flattened to text.
  if (failures.size() == 1) return failures.front();
  if (!failures.empty()) {
    // Several failures read as one notice, a line each, in target order.
    std::string joined;
    for (const auto& f : failures) {
      if (!joined.empty()) joined += '\n';
      joined += f.to_text();
    }
    return i18n::Message::verbatim(std::move(joined));
  }
  if (model_changed)
    return i18n::Message::trf("chat.kb.gen_other_model",
                              {{"model", dessaro_core::text::isolate(model_label)}});
  if (left_out > 0)
    return i18n::Message::trf("chat.kb.gen_partial", {{"n", std::to_string(left_out)}});
  return i18n::Message::tr("chat.kb.gen_done");
}

std::optional<DigestList> digest_list_of(std::string_view raw) {
  const std::string_view trimmed = text::trim(raw);
  // The final false turns exceptions off: bad input gives a discarded value, which fails the
  // is_object test below.
  const json j = json::parse(trimmed.begin(), trimmed.end(), nullptr, false);
  if (!j.is_object() || !has_type(j, "result")) return std::nullopt;
  const json* items = member(j, "items");
  const json* model = member(j, "model");
  if (!items || !items->is_array() || !model || !model->is_string()) return std::nullopt;
  DigestList out;
  out.model = model->get<std::string>();
  out.items.reserve(items->size());
  for (const auto& item : *items) {
    if (!item.is_object()) return std::nullopt;
    const json* status = member(item, "status");
    const json* path = member(item, "path");
    const json* digest = member(item, "digest");
    if (!status || !status->is_string() || !path || !path->is_string()) return std::nullopt;
    const auto& st = status->get_ref<const std::string&>();
    // digest_counts puts whatever is not ok, failed or missing under not_text, so a new status let
    // through here needs its own branch there.
    if (st != "ok" && st != "failed" && st != "missing" && st != "not_text") return std::nullopt;
    DigestDoc doc{st, path->get<std::string>(), std::nullopt};
    // A digest of another type counts as absent, which is allowed for every status but "ok".
    if (digest && digest->is_string()) doc.digest = digest->get<std::string>();
    if (st == "ok" && !doc.digest) return std::nullopt;
    out.items.push_back(std::move(doc));
  }
  return out;
}

std::string digest_counts(const DigestList& list) {
  size_t ok = 0, failed = 0, missing = 0, not_text = 0;
  for (const auto& d : list.items) {
    if (d.status == "ok")
      ++ok;
    else if (d.status == "failed")
      ++failed;
    else if (d.status == "missing")
      ++missing;
    else
      ++not_text;
  }
  // The ok part is written even at 0, the others only above 0: 3 ok and 2 missing documents give
  // two parts.
  std::string out = i18n::trf("chat.kb.view_ok_n", {{"n", std::to_string(ok)}});
  const std::pair<const char*, size_t> rest[] = {{"chat.kb.view_failed_n", failed},
                                                 {"chat.kb.view_missing_n", missing},
                                                 {"chat.kb.view_not_text_n", not_text}};
  for (const auto& [key, n] : rest)
    if (n > 0) out += " · " + i18n::trf(key, {{"n", std::to_string(n)}});
  return out;
}

std::string head_label(const DigestReady& ready,
                       const std::function<std::string(std::string_view)>& label_of) {
  for (const auto& [id, result] : ready.lists) {
    if (!result) continue;
    if (!result->model.empty()) {
      auto label = label_of(result->model);
      if (label != result->model) return label;
    }
    // The first list that was read decides alone: later ones are not looked at, even when this one
    // names no model or its label equals its id.
    break;
  }
  return label_of(ready.model);
}

PickerChoice picker_choice(const std::optional<KbPick>& pick, std::span<const KbEntry> kbs) {
  if (pick && KbPick::effective(*pick, kbs)) {
    if (pick->kind == KbPick::Kind::All) return {std::string(i18n::tr("chat.kb.all")), true};
    for (const auto& e : kbs)
      if (is_ready(e) && e.id == pick->id) return {kb_name(e.folder), true};
  }
  return {std::string(i18n::tr("chat.kb.off")), false};
}

std::string gen_progress_text(uint64_t files_done, uint64_t files_total, size_t kb_index,
                              size_t kb_count) {
  // A total of 0 gives the starting text, which covers the message run_gen sends before each child
  // starts. kb_index counts from 0, so index 1 of 3 knowledge bases shows as 2 of 3.
  std::string out =
      files_total != 0 ? i18n::trf("chat.kb.gen_progress", {{"done", std::to_string(files_done)},
                                                            {"total", std::to_string(files_total)}})
                       : std::string(i18n::tr("chat.kb.gen_starting"));
  if (kb_count > 1)
    out += i18n::trf("chat.kb.gen_which",
                     {{"k", std::to_string(kb_index + 1)}, {"n", std::to_string(kb_count)}});
  return out;
}

}  // namespace vestral_desktop::app::kb
