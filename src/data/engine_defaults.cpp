/*
 * Turns the engine's abilities reply into lookup tables and answers which model a slot runs.
 * `parse` walks the abilities and their nested features and hands each entry to `insert`, which
 * fills the maps in both directions. A lookup by ability or feature first resolves a slot name,
 * then reads the pick under it, so a pick lives only in `slots`. `apply_write` changes that pick
 * in place; pointers handed out earlier point into the same map, so they see the change and must
 * not outlive the table.
 */
#include "data/engine_defaults.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "data/json_read.h"

namespace data::engine_defaults {
namespace {

using nlohmann::json;
namespace jr = json_read;

template <typename M, typename K>
auto find_value(const M& map, const K& key) -> const typename M::mapped_type* {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

// A missing name falls back to the code: {"code":"en"} gives "en" in all three fields.
std::vector<SpeechLang> speech_langs(const json& value) {
  std::vector<SpeechLang> out;
  if (!value.is_array()) return out;
  for (const json& e : value) {
    auto code = jr::str(e, "code");
    if (!code || code->empty()) continue;
    std::string name = jr::str_or(e, "name", *code);
    std::string name_en = jr::str_or(e, "name_en", *code);
    // The code is moved only here, after both names may have copied it as their fallback.
    out.push_back({std::move(*code), std::move(name), std::move(name_en)});
  }
  return out;
}

SlotPick SlotPick::from_entry(const json& entry) {
  SlotPick p;
  p.run_id = jr::str(entry, "run_id");
  p.model_installed = jr::flag_or(entry, "model_installed", false);
  // A missing `model_source` gives an empty optional, which is unequal to "config", so the flag
  // stays false.
  p.from_config = jr::str(entry, "model_source") == "config";
  p.recommend_run_id = jr::str(entry, "recommend_run_id");
  p.choose_from = jr::str_list_or_empty(entry, "choose_from");
  p.speech_own_voice = jr::flag_or(entry, "speech_own_voice", false);
  if (const json* langs = jr::member(entry, "speech_languages"))
    p.speech_languages = speech_langs(*langs);
  return p;
}

std::optional<EngineDefaults> EngineDefaults::parse(std::string_view bytes) {
  const auto doc = jr::parse(bytes);
  if (!doc) return std::nullopt;
  const json* abilities = jr::member(*doc, "abilities");
  if (!abilities || !abilities->is_array()) return std::nullopt;
  // A list none of whose entries names a slot is a reply of some other shape.
  const bool any_slot = std::any_of(abilities->begin(), abilities->end(),
                                    [](const json& e) { return jr::member(e, "slot") != nullptr; });
  // An empty array passes and yields a loaded table without slots, which callers can tell from a
  // rejected reply.
  if (!abilities->empty() && !any_slot) return std::nullopt;

  EngineDefaults t;
  // Stays none when the member is missing, which differs from an empty list.
  t.components = jr::str_list(*doc, "components");
  t.loaded = true;
  for (const json& entry : *abilities) {
    const auto ability = jr::str(entry, "ability");
    const auto slot = jr::str(entry, "slot");
    // An entry without an ability or slot is dropped together with its features.
    if (!ability || !slot) continue;
    t.insert(*slot, *ability, std::nullopt, entry);
    const json* features = jr::member(entry, "features");
    if (!features || !features->is_array()) continue;
    for (const json& fe : *features) {
      const auto feature = jr::str(fe, "feature");
      const auto fslot = jr::str(fe, "slot");
      if (!feature || !fslot) continue;
      // The feature's slot is filed under the parent ability, which lets `ability_uses` count it.
      t.insert(*fslot, *ability, feature, fe);
      // This list appends while the maps overwrite: a feature named twice is listed twice, but its
      // slot is the last one given.
      t.ability_features[*ability].emplace_back(*feature, jr::str_or(fe, "label", *feature));
    }
  }
  return t;
}

void EngineDefaults::insert(const std::string& slot, const std::string& ability,
                            const std::optional<std::string>& feature, const json& entry) {
  // When a slot comes up twice, the later entry's pick and ability replace the earlier ones.
  slots.insert_or_assign(slot, SlotPick::from_entry(entry));
  slot_abilities.insert_or_assign(slot, ability);
  if (feature) {
    feature_slots.insert_or_assign(FeatureKey{ability, *feature}, slot);
    slot_features.insert_or_assign(slot, *feature);
  } else {
    ability_slots.insert_or_assign(ability, slot);
  }
}

const SlotPick* EngineDefaults::ability(std::string_view ability_key) const {
  const std::string* s = find_value(ability_slots, ability_key);
  return s ? slot(*s) : nullptr;
}

const SlotPick* EngineDefaults::feature(std::string_view ability_key,
                                        std::string_view feature_key) const {
  const auto s = feature_slot(ability_key, feature_key);
  return s ? slot(*s) : nullptr;
}

std::optional<std::string> EngineDefaults::feature_slot(std::string_view ability_key,
                                                        std::string_view feature_key) const {
  // `feature_slots` has no transparent comparison, unlike the KeyMap members, so the lookup needs
  // a key of owned strings.
  const std::string* s =
      find_value(feature_slots, FeatureKey{std::string(ability_key), std::string(feature_key)});
  if (!s) return std::nullopt;
  return *s;
}

std::optional<std::string> EngineDefaults::feature_of_slot(std::string_view slot_key) const {
  const std::string* f = find_value(slot_features, slot_key);
  if (!f) return std::nullopt;
  return *f;
}

const SlotPick* EngineDefaults::slot(std::string_view slot_key) const {
  return find_value(slots, slot_key);
}

const FeatureLabels& EngineDefaults::features_of(std::string_view ability_key) const {
  // Static, so the returned reference stays valid for an ability without features.
  static const FeatureLabels none;
  const FeatureLabels* f = find_value(ability_features, ability_key);
  return f ? *f : none;
}

bool EngineDefaults::ability_uses(std::string_view ability_key, std::string_view model_id) const {
  for (const auto& [slot_key, pick] : slots) {
    if (!pick.run_id || *pick.run_id != model_id) continue;
    const std::string* owner = find_value(slot_abilities, slot_key);
    if (owner && *owner == ability_key) return true;
  }
  return false;
}

// With recommendation "a", writing "b" gives run_id "b" and from_config true; writing no model
// gives "a" and false, or no run_id at all when nothing is recommended. An unknown slot is
// ignored.
void EngineDefaults::apply_write(std::string_view slot_key,
                                 const std::optional<std::string>& model_id, bool installed) {
  const auto it = slots.find(slot_key);
  if (it == slots.end()) return;
  SlotPick& p = it->second;
  p.from_config = model_id.has_value();
  p.run_id = model_id ? model_id : p.recommend_run_id;
  p.model_installed = installed;
}

}  // namespace data::engine_defaults
