// The members of a catalog entry and how each becomes a field of `CatalogModel`: one map that the
// general and the fast reader both assemble a record with, so the two cannot drift. Each reader
// walks an entry once into slots indexed by `Field` and decodes the JSON values; the nested records
// (license, model card, translation, accelerator) keep a reader of their own on each side, since
// the general ones serve other replies too.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/catalog_model.h"
#include "data/text.h"

namespace data::catalog::detail {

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
  F_installed,
  F_outdated,
  F_updateAvailable,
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
                                                            "diarizeCoreml",
                                                            "installed",
                                                            "outdated",
                                                            "updateAvailable"};

// ---- rules for values that need more than a type check ------------------------------------

inline std::optional<TierLevel> tier_from(std::optional<std::string_view> s, bool flagship_ok) {
  if (s == "entry") return TierLevel::entry;
  if (s == "main") return TierLevel::main;
  if (s == "high") return TierLevel::high;
  if (flagship_ok && s == "flagship") return TierLevel::flagship;
  return std::nullopt;
}

// `minMemoryGb` when it fits 16 bits, else `min_mac_gb` capped at 65535, else 0.
inline uint16_t min_memory_from(std::optional<uint64_t> gb, std::optional<uint64_t> mac) {
  if (gb && *gb < 65536) return static_cast<uint16_t>(*gb);
  if (mac) return static_cast<uint16_t>(std::min<uint64_t>(*mac, 65535));
  return 0;
}

inline FitLevel fit_level_from(std::optional<std::string_view> level) {
  if (level == "perfect") return FitLevel::perfect;
  if (level == "good") return FitLevel::good;
  if (level == "strained") return FitLevel::strained;
  if (level == "cant_run") return FitLevel::cant_run;
  return FitLevel::unknown;
}

// A speed estimate counts only when positive and finite.
inline std::optional<double> est_tps_from(std::optional<double> v) {
  if (!v || !(*v > 0.0) || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// ---- members that map one to one onto a field ----------------------------------------------

template <class T>
struct Row {
  Field field;
  T CatalogModel::*to;
};
struct FlagRow {
  Field field;
  bool CatalogModel::*to;
  bool absent;  // the value when the member is missing or not a boolean
};
struct TierRow {
  Field field;
  std::optional<TierLevel> CatalogModel::*to;
  bool flagship_ok;
};

// Missing or not a string: empty.
inline constexpr Row<std::string> TEXT_ROWS[] = {
    {F_family, &CatalogModel::family},     {F_note, &CatalogModel::note},
    {F_tier, &CatalogModel::tier},         {F_variant, &CatalogModel::variant},
    {F_category, &CatalogModel::category}, {F_params, &CatalogModel::params},
    {F_quant, &CatalogModel::quant},
};
inline constexpr Row<std::optional<std::string>> OPTIONAL_TEXT_ROWS[] = {
    {F_storageRoot, &CatalogModel::storage_root},
    {F_storageDir, &CatalogModel::storage_dir},
    {F_imageMode, &CatalogModel::image_mode},
    {F_displayTitle, &CatalogModel::display_title},
};
inline constexpr FlagRow FLAG_ROWS[] = {
    {F_ready, &CatalogModel::ready, false},
    {F_frontier, &CatalogModel::frontier, false},
    {F_derived, &CatalogModel::derived, false},
    {F_experimental, &CatalogModel::experimental, false},
    {F_engineSupported, &CatalogModel::engine_supported, true},
    {F_companion, &CatalogModel::companion, false},
    {F_fastVariant, &CatalogModel::fast_variant, false},
    {F_selfAligner, &CatalogModel::self_aligner, false},
    {F_nativeWordTimestamps, &CatalogModel::native_word_timestamps, false},
    {F_diarization, &CatalogModel::diarization, false},
    {F_punctuation, &CatalogModel::punctuation, false},
    {F_installed, &CatalogModel::installed, false},
    {F_outdated, &CatalogModel::outdated, false},
    {F_updateAvailable, &CatalogModel::update_available, false},
};
inline constexpr Row<std::optional<bool>> OPTIONAL_FLAG_ROWS[] = {
    {F_acceptsReference, &CatalogModel::accepts_reference},
    {F_biasing, &CatalogModel::biasing},
};
// Missing or not an array: empty; elements that are not strings are skipped.
inline constexpr Row<std::vector<std::string>> LIST_ROWS[] = {
    {F_tasks, &CatalogModel::tasks},
    {F_enhances, &CatalogModel::enhances},
    {F_subtasks, &CatalogModel::subtasks},
    {F_slots, &CatalogModel::slots},
};
inline constexpr TierRow TIER_ROWS[] = {
    {F_memoryTier, &CatalogModel::memory_tier, false},
    {F_moreTier, &CatalogModel::more_tier, false},
    {F_ladderTier, &CatalogModel::ladder_tier, true},
};

// ---- one record ----------------------------------------------------------------------------

// Fills `m` (a fresh record) from the slots of one entry; false when the entry has no string id.
// `R` decodes the reader's JSON values; for a member `v` (null when missing, a member of the
// wrong type counts as missing) it offers str, view, flag, count (an integer without sign or
// fraction), number and list (the string elements of an array); `in(value, key)` finds the member
// of a nested object in a form those take, `is_object(value)` tells objects, and license, card,
// translation and accel read the nested records.
template <class R, class Slots>
bool assemble(const Slots& f, CatalogModel& m) {
  auto id = R::str(f[F_id]);
  if (!id) return false;
  m.id = std::move(*id);
  for (const auto& r : TEXT_ROWS) m.*r.to = R::str(f[r.field]).value_or(std::string());
  for (const auto& r : OPTIONAL_TEXT_ROWS) m.*r.to = R::str(f[r.field]);
  for (const auto& r : FLAG_ROWS) m.*r.to = R::flag(f[r.field]).value_or(r.absent);
  for (const auto& r : OPTIONAL_FLAG_ROWS) m.*r.to = R::flag(f[r.field]);
  for (const auto& r : LIST_ROWS)
    m.*r.to = R::list(f[r.field]).value_or(std::vector<std::string>());
  for (const auto& r : TIER_ROWS) m.*r.to = tier_from(R::view(f[r.field]), r.flagship_ok);

  m.size_bytes = R::count(f[F_size_bytes]).value_or(0);
  m.installed_at = R::count(f[F_installedAt]);
  m.min_memory_gb = min_memory_from(R::count(f[F_minMemoryGb]), R::count(f[F_min_mac_gb]));
  m.features = R::list(f[F_features]);  // present, maybe empty, when the entry had an array
  if (auto system = R::str(f[F_system]); system && text::has_visible(*system))
    m.system = std::move(*system);

  if (const auto* fit = f[F_hostFit]) {
    if (R::flag(R::in(*fit, "ok")) == false)
      m.host_block = HostBlock{R::str(R::in(*fit, "code")).value_or(std::string()),
                               R::str(R::in(*fit, "message")).value_or(std::string())};
    m.host_slow = R::view(R::in(*fit, "speed")) == "slow";
  }
  if (const auto* fit = f[F_fit]; fit && R::is_object(*fit)) {
    m.fit_level = fit_level_from(R::view(R::in(*fit, "level")));
    m.est_tps = est_tps_from(R::number(R::in(*fit, "estTps")));
  }

  if (const auto* v = f[F_license]) m.license = R::license(*v);
  if (const auto* v = f[F_card]) m.card = R::card(*v);
  if (const auto* v = f[F_translation]) m.translation = R::translation(*v);
  if (const auto* v = f[F_diarizeAccel]) m.diarize_accel = R::accel(*v);
  return true;
}

}  // namespace data::catalog::detail
