// The engine's table of default models: one pick per slot, the maps between abilities, features
// and slots, and each ability's features with their labels. Read from the reply of
// `--json abilities` by the model selection subsystem (which keeps the previous table when a read
// fails) and updated in place with `apply_write` once the engine has accepted a slot change.
// The empty table (`loaded` false) is what every rule treats as "not read yet".
#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace data::engine_defaults {

struct SpeechLang {
  std::string code;  // never empty
  std::string name;
  std::string name_en;

  bool operator==(const SpeechLang&) const = default;
};

// The languages of a `speech_languages` array; elements without a non-empty `code` are skipped.
std::vector<SpeechLang> speech_langs(const nlohmann::json& value);

struct SlotPick {
  std::optional<std::string> run_id;
  bool model_installed = false;
  bool from_config = false;  // `model_source` was exactly "config"
  std::optional<std::string> recommend_run_id;
  std::vector<std::string> choose_from;
  bool speech_own_voice = false;
  std::vector<SpeechLang> speech_languages;

  static SlotPick from_entry(const nlohmann::json& entry);

  bool operator==(const SlotPick&) const = default;
};

// std::less<> keeps byte-wise key order and allows lookups by string_view.
template <typename V>
using KeyMap = std::map<std::string, V, std::less<>>;
using FeatureKey = std::pair<std::string, std::string>;                  // (ability, feature)
using FeatureLabels = std::vector<std::pair<std::string, std::string>>;  // (feature, label)

struct EngineDefaults {
  std::optional<std::vector<std::string>> components;
  KeyMap<SlotPick> slots;
  KeyMap<std::string> ability_slots;
  std::map<FeatureKey, std::string> feature_slots;
  KeyMap<std::string> slot_abilities;
  KeyMap<std::string> slot_features;
  KeyMap<FeatureLabels> ability_features;
  bool loaded = false;

  // The table of an `abilities` document; none for anything that is not such a document.
  static std::optional<EngineDefaults> parse(std::string_view bytes);

  void insert(const std::string& slot, const std::string& ability,
              const std::optional<std::string>& feature, const nlohmann::json& entry);

  const SlotPick* ability(std::string_view ability_key) const;
  const SlotPick* feature(std::string_view ability_key, std::string_view feature_key) const;
  std::optional<std::string> feature_slot(std::string_view ability_key,
                                          std::string_view feature_key) const;
  std::optional<std::string> feature_of_slot(std::string_view slot_key) const;
  const SlotPick* slot(std::string_view slot_key) const;
  // The (feature, label) list of an ability; empty when it has none.
  const FeatureLabels& features_of(std::string_view ability_key) const;

  // True when some slot of the ability (feature slots included) currently runs `model_id`.
  bool ability_uses(std::string_view ability_key, std::string_view model_id) const;

  // Records a slot change the engine accepted; no model means a reset to the recommendation.
  void apply_write(std::string_view slot_key, const std::optional<std::string>& model_id,
                   bool installed);

  bool operator==(const EngineDefaults&) const = default;
};

}  // namespace data::engine_defaults
