/*
 * Works on the engine's JSON about resident models, without running any command itself.
 * merge_unload_outcomes folds the per-model results into one reply, and unload_note_lines sorts
 * that reply's entries into groups and words them for the user. parse_residency is separate and
 * reads the residency settings from a config reply.
 */
#include <algorithm>

#include "data/json_read.h"
#include "serve/residents.h"
#include "support/text.h"
#include "texts/i18n.h"

namespace serve::residents {

namespace jf = data::json_read;
using nlohmann::json;

namespace {

constexpr const char* GROUPS[] = {"unloaded", "draining", "skipped"};

// An entry is a model id, or an object with an `id` text.
std::optional<std::string> name_of(const auto& entry) {
  if (entry.is_string()) return entry.template get<std::string>();
  if (entry.is_object()) {
    const auto it = entry.find("id");
    if (it != entry.end() && it->is_string()) return it->template get<std::string>();
  }
  return std::nullopt;
}

bool is_pinned(const auto& entry) {
  if (!entry.is_object()) return false;
  const auto it = entry.find("reason");
  return it != entry.end() && it->is_string() && it->template get<std::string>() == "pinned";
}

}  // namespace

std::expected<Reply, i18n::Message> merge_unload_outcomes(const std::vector<Outcome>& outcomes) {
  Reply merged;
  merged["ok"] = true;
  // Every group exists from the start, so a reader finds an empty array rather than a missing
  // member.
  for (const char* g : GROUPS) merged[g] = Reply::array();
  merged["errors"] = Reply::array();

  std::optional<i18n::Message> first_error;
  bool any_value = false;
  for (const auto& outcome : outcomes) {
    if (!outcome) {
      merged["errors"].push_back(outcome.error().to_text());
      // The message itself is kept, not its text, so the caller can still show it in the language
      // of the moment.
      if (!first_error) first_error = outcome.error();
      continue;
    }
    any_value = true;
    for (const char* g : GROUPS) {
      const auto it = outcome->find(g);
      // A reply of another shape adds nothing here, yet it has already counted as a success.
      if (!outcome->is_object() || it == outcome->end() || !it->is_array()) continue;
      for (const auto& el : *it) merged[g].push_back(el);
    }
  }
  // One success is enough for a merged reply: of three models with two failures, "errors" holds
  // two texts and "ok" stays true. An empty list of outcomes gives the empty reply, not an error.
  if (!any_value && first_error) return std::unexpected(*first_error);
  return merged;
}

std::vector<i18n::Message> unload_note_lines(
    const Reply& reply, const std::function<std::string(const std::string&)>& label) {
  const bool en = i18n::EN.load(std::memory_order_relaxed);
  const auto entries = [&](const char* key) {
    const auto it = reply.find(key);
    // A missing or mistyped group reads as empty, so a partial reply still yields the lines it
    // can.
    return (it != reply.end() && it->is_array()) ? *it : Reply::array();
  };
  std::vector<std::string> done, after, kept, later;
  const auto add = [&](std::vector<std::string>& group, const auto& entry) {
    // An entry without a usable id is left out of the lines.
    if (auto name = name_of(entry)) group.push_back(label(*name));
  };
  for (const auto& e : entries("unloaded")) add(done, e);
  for (const auto& e : entries("draining")) add(after, e);
  // Skipped models are split by reason: "pinned" ones are kept, and any other or missing reason
  // counts as later.
  for (const auto& e : entries("skipped")) add(is_pinned(e) ? kept : later, e);

  std::vector<i18n::Message> lines;
  // The order here is the order of the lines; empty groups give none.
  const std::pair<const char*, const std::vector<std::string>*> groups[] = {
      {"engine.res.done", &done},
      {"engine.res.after_this", &after},
      {"engine.res.kept", &kept},
      {"engine.res.later", &later}};
  for (const auto& [key, names] : groups) {
    if (names->empty()) continue;
    std::string joined;
    for (const auto& n : *names) joined += (joined.empty() ? "" : (en ? ", " : "、")) + n;
    lines.push_back(i18n::Message::trf(key, {{"m", joined}}));
  }
  for (const auto& e : entries("errors"))
    if (e.is_string())
      lines.push_back(i18n::Message::trf("engine.res.failed", {{"e", e.get<std::string>()}}));
  return lines;
}

std::optional<Residency> parse_residency(std::optional<std::string_view> reply) {
  if (!reply) return std::nullopt;
  const auto doc = jf::parse_members(*reply, {"residency", "residency_effective"});
  if (!doc) return std::nullopt;
  auto set = jf::str(*doc, "residency");
  auto effective = jf::str(*doc, "residency_effective");
  // Both values are required; half an answer counts as none.
  if (!set || !effective) return std::nullopt;
  return Residency{std::move(*set), std::move(*effective)};
}

}  // namespace serve::residents
