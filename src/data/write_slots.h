// Rules around the writing slots of the engine defaults: the per-mode model rows of the writing
// page, a slot's model picker with sizes of one family folded into groups, the slots a model card
// can make the model default for, pending choices ready to apply, the writing feature a model
// serves, and the clean-up after carrying legacy overrides into the engine. Pure; called on the
// interface thread by the writing page, the model card menus and the model selection.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "data/catalog_model.h"
#include "data/domain.h"
#include "data/engine_defaults.h"
#include "data/write_mode.h"

namespace data::write_slots {

using engine_defaults::EngineDefaults;
using engine_defaults::SlotPick;
using InstalledSet = std::unordered_set<std::string>;
using PendingMap = std::map<std::string, std::string>;  // slot key -> model id

struct Candidate {
  std::string id;
  bool installed = false;
  bool runnable = false;  // no host block and supported by the running engine

  static Candidate of(const CatalogModel& model, const InstalledSet& installed);
  bool operator==(const Candidate&) const = default;
};

struct SlotRow {
  std::string slot;
  SlotPick pick;
  std::vector<Candidate> candidates;  // installed ones first, each part in catalog order
  std::optional<std::string> pending;
  bool pending_installed = false;
  write_mode::WriteMode mode = write_mode::WriteMode::General;

  bool operator==(const SlotRow&) const = default;
};

// One row per writing mode that has a slot with a pick, in the order Proofread, Typeset,
// Slides, General.
std::vector<SlotRow> rows(const EngineDefaults& defaults, std::span<const CatalogModel> catalog,
                          const InstalledSet& installed, const PendingMap& pending);

struct GroupRow {
  std::string key;                            // id of the group's first model
  std::vector<std::string> installed_labels;  // `quant`, or the id when that is empty
  bool has_current = false;
  bool expanded = false;
  bool operator==(const GroupRow&) const = default;
};

struct ModelRow {
  Candidate candidate;
  bool in_group = false;
  bool operator==(const ModelRow&) const = default;
};

using PickerRow = std::variant<GroupRow, ModelRow>;

std::vector<PickerRow> picker_rows(std::string_view slot, std::span<const CatalogModel> catalog,
                                   const InstalledSet& installed,
                                   const std::optional<std::string>& current,
                                   const std::optional<std::string>& open_group);

// The slots of `model_slots` that the defaults give to `ability_key` or to "write", in list order.
std::vector<std::string_view> card_slots(const EngineDefaults& defaults,
                                         std::string_view ability_key,
                                         std::span<const std::string> model_slots);

// The pending (slot, model) pairs whose model is installed, in ascending slot order.
std::vector<std::pair<std::string, std::string>> ready_pending(const PendingMap& pending,
                                                               const InstalledSet& installed);

}  // namespace data::write_slots

namespace data::size_group {

using Group = std::vector<const CatalogModel*>;

// Sizes of one model (same family and tier, each with a variant) share a group; everything else
// stands alone. Groups keep the order of their first members.
std::vector<Group> group(std::span<const CatalogModel* const> models);

}  // namespace data::size_group

namespace data::write_plan {

// One legacy override to carry into the engine defaults.
struct MigrationWrite {
  std::string key;
  std::string slot;
  std::string model;
  bool operator==(const MigrationWrite&) const = default;
};

// The feature the defaults record for the first of the model's slots owned by the capability's
// ability; a view into `defaults`.
std::optional<std::string_view> feature_of_model(domain::Domain d, std::string_view model_id,
                                                 const engine_defaults::EngineDefaults& defaults,
                                                 std::span<const CatalogModel> catalog);

// Drops the keys dealt with without an engine write and those whose write succeeded; failed
// writes stay so the migration is tried again.
void settle_migration(std::map<std::string, std::string>& legacy,
                      std::span<const std::string> done_keys,
                      std::span<const std::pair<std::string, bool>> results);

}  // namespace data::write_plan
