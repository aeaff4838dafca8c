// The members of a catalog entry that the record reads, shared by the general and the fast
// reader so both walk an entry once into the same slots.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "data/catalog_model.h"

namespace serve::catalog::detail {

enum Field : uint8_t {
  F_id,
  F_license,
  F_card,
  F_family,
  F_note,
  F_tier,
  F_variant,
  F_category,
  F_params,
  F_quant,
  F_minMemoryGb,
  F_min_mac_gb,
  F_hostFit,
  F_size_bytes,
  F_ready,
  F_frontier,
  F_fit,
  F_storageRoot,
  F_storageDir,
  F_installedAt,
  F_tasks,
  F_translation,
  F_memoryTier,
  F_moreTier,
  F_ladderTier,
  F_derived,
  F_experimental,
  F_engineSupported,
  F_acceptsReference,
  F_imageMode,
  F_companion,
  F_fastVariant,
  F_enhances,
  F_selfAligner,
  F_nativeWordTimestamps,
  F_diarization,
  F_diarizeAccel,
  F_punctuation,
  F_biasing,
  F_displayTitle,
  F_features,
  F_subtasks,
  F_slots,
  F_system,
  F_backendCompanion,
  F_diarizeCoreml,
  F_COUNT
};

constexpr std::array<std::string_view, F_COUNT> FIELD_NAMES{"id",
                                                            "license",
                                                            "card",
                                                            "family",
                                                            "note",
                                                            "tier",
                                                            "variant",
                                                            "category",
                                                            "params",
                                                            "quant",
                                                            "minMemoryGb",
                                                            "min_mac_gb",
                                                            "hostFit",
                                                            "size_bytes",
                                                            "ready",
                                                            "frontier",
                                                            "fit",
                                                            "storageRoot",
                                                            "storageDir",
                                                            "installedAt",
                                                            "tasks",
                                                            "translation",
                                                            "memoryTier",
                                                            "moreTier",
                                                            "ladderTier",
                                                            "derived",
                                                            "experimental",
                                                            "engineSupported",
                                                            "acceptsReference",
                                                            "imageMode",
                                                            "companion",
                                                            "fastVariant",
                                                            "enhances",
                                                            "selfAligner",
                                                            "nativeWordTimestamps",
                                                            "diarization",
                                                            "diarizeAccel",
                                                            "punctuation",
                                                            "biasing",
                                                            "displayTitle",
                                                            "features",
                                                            "subtasks",
                                                            "slots",
                                                            "system",
                                                            "backendCompanion",
                                                            "diarizeCoreml"};

// The rules that turn member values into record fields, shared by both readers so they cannot
// drift; each reader only decodes the JSON.

inline std::optional<data::TierLevel> tier_from(std::optional<std::string_view> s, bool flagship_ok) {
  if (s == "entry") return data::TierLevel::entry;
  if (s == "main") return data::TierLevel::main;
  if (s == "high") return data::TierLevel::high;
  if (flagship_ok && s == "flagship") return data::TierLevel::flagship;
  return std::nullopt;
}

// `minMemoryGb` when it fits 16 bits, else `min_mac_gb` capped at 65535, else 0.
inline uint16_t min_memory_from(std::optional<uint64_t> gb, std::optional<uint64_t> mac) {
  if (gb && *gb < 65536) return static_cast<uint16_t>(*gb);
  if (mac) return static_cast<uint16_t>(std::min<uint64_t>(*mac, 65535));
  return 0;
}

inline data::FitLevel fit_level_from(std::optional<std::string_view> level) {
  if (level == "perfect") return data::FitLevel::perfect;
  if (level == "good") return data::FitLevel::good;
  if (level == "strained") return data::FitLevel::strained;
  if (level == "cant_run") return data::FitLevel::cant_run;
  return data::FitLevel::unknown;
}

// A speed estimate counts only when positive and finite.
inline std::optional<double> est_tps_from(double v) {
  if (!(v > 0.0) || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace serve::catalog::detail
