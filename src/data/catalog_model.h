// One model of the engine's catalog (an entry of the `list --json` reply) as the client holds it.
// The catalog is a list of these in the engine's order, which the first-fit rules and pickers rely
// on. Filled by `data::catalog::models_from_json`; read by nearly every feature.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/diarize_accel.h"
#include "data/host_block.h"
#include "data/license.h"
#include "data/model_card.h"
#include "data/translation.h"

namespace data {

enum class FitLevel : uint8_t { perfect = 0, good = 1, strained = 2, cant_run = 3, unknown = 4 };

enum class TierLevel : uint8_t { entry = 0, main = 1, high = 2, flagship = 3 };

struct CatalogModel {
  std::string id;
  std::optional<license::License> license;
  std::optional<ModelCard> card;
  std::string family;
  std::string note;
  std::string tier;
  std::string variant;
  std::string category;
  std::string params;
  std::string quant;
  uint16_t min_memory_gb = 0;  // 0: not stated
  std::optional<HostBlock> host_block;
  bool host_slow = false;
  uint64_t size_bytes = 0;
  bool ready = false;
  bool frontier = false;
  FitLevel fit_level = FitLevel::unknown;
  std::optional<double> est_tps;
  std::optional<std::string> storage_root;
  std::optional<std::string> storage_dir;
  std::optional<uint64_t> installed_at;
  std::vector<std::string> tasks;
  std::optional<kb::TranslationMeta> translation;
  std::optional<TierLevel> memory_tier;
  std::optional<TierLevel> more_tier;
  std::optional<TierLevel> ladder_tier;
  bool derived = false;
  bool experimental = false;
  bool engine_supported = true;
  std::optional<bool> accepts_reference;
  std::optional<std::string> image_mode;
  bool companion = false;
  bool fast_variant = false;
  std::vector<std::string> enhances;
  bool self_aligner = false;
  bool native_word_timestamps = false;
  bool diarization = false;
  std::optional<diarize_accel::DiarizeAccel> diarize_accel;
  bool punctuation = false;
  std::optional<bool> biasing;
  std::optional<std::string> display_title;
  std::optional<std::vector<std::string>>
      features;  // present (maybe empty) when the entry had an array
  std::vector<std::string> subtasks;
  std::vector<std::string> slots;
  std::optional<std::string> system;
  // The reply's own word on the model, read into the installed picture of the same reply
  // (`serve::parse_installed_models`); the installed set the client goes by is the catalog
  // state's, which a newer installed list may have changed since.
  bool installed = false;
  bool outdated = false;
  bool update_available = false;

  bool operator==(const CatalogModel&) const = default;
};

}  // namespace data
