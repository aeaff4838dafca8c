/*
 * Joins the catalog, the engine defaults, the installed ids and the pending choices into rows for
 * display, and answers smaller questions about slots. A model's own list says which slots it can
 * fill, while the defaults say which ability and feature a slot belongs to. picker_rows gathers a
 * slot's models and has size_group::group fold them before it lays out headers and members.
 * Nothing is kept between calls, but groups point into the catalog and some results are views, so
 * their sources must outlive them.
 */
#include "data/write_slots.h"

#include <algorithm>
#include <array>

namespace data::write_slots {
namespace {

using write_mode::WriteMode;

bool lists(const CatalogModel& m, std::string_view slot) {
  return std::find(m.slots.begin(), m.slots.end(), slot) != m.slots.end();
}

std::vector<Candidate> slot_candidates(std::string_view slot, std::span<const CatalogModel> catalog,
                                       const InstalledSet& installed) {
  std::vector<Candidate> out;
  for (const CatalogModel& m : catalog)
    if (lists(m, slot)) out.push_back(Candidate::of(m, installed));
  // The stable form is needed to keep catalog order within the installed and the remaining part.
  std::stable_partition(out.begin(), out.end(), [](const Candidate& c) { return c.installed; });
  return out;
}

}  // namespace

// The two flags are independent: an installed model can still be unable to run.
Candidate Candidate::of(const CatalogModel& model, const InstalledSet& installed) {
  return {model.id, installed.contains(model.id), !model.host_block && model.engine_supported};
}

std::vector<SlotRow> rows(const EngineDefaults& defaults, std::span<const CatalogModel> catalog,
                          const InstalledSet& installed, const PendingMap& pending) {
  static constexpr std::array<WriteMode, 4> ORDER{WriteMode::Proofread, WriteMode::Typeset,
                                                  WriteMode::Slides, WriteMode::General};
  std::vector<SlotRow> out;
  for (WriteMode mode : ORDER) {
    const auto slot = defaults.feature_slot("write", write_mode::feature_key(mode));
    // A mode without a slot, or whose slot has no pick, gets no row at all rather than an empty
    // one.
    if (!slot) continue;
    const SlotPick* pick = defaults.slot(*slot);
    if (!pick) continue;
    // Positional initialisers, so they must follow SlotRow's field order; the nullopt and false
    // are the pending fields, filled in below when a choice is waiting.
    SlotRow row{*slot,        *pick, slot_candidates(*slot, catalog, installed),
                std::nullopt, false, mode};
    if (const auto it = pending.find(*slot); it != pending.end()) {
      // Taken over as stored: the pending model need not be among the row's candidates.
      row.pending = it->second;
      row.pending_installed = installed.contains(it->second);
    }
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<PickerRow> picker_rows(std::string_view slot, std::span<const CatalogModel> catalog,
                                   const InstalledSet& installed,
                                   const std::optional<std::string>& current,
                                   const std::optional<std::string>& open_group) {
  std::vector<const CatalogModel*> members;
  for (const CatalogModel& m : catalog)
    if (lists(m, slot)) members.push_back(&m);
  // Grouping comes before the partition, so a group moves as a whole and its members keep catalog
  // order. With X alone and Y in two sizes, installing the second Y puts the Y group ahead of X,
  // still keyed by the first Y.
  auto groups = size_group::group(members);
  const auto any_installed = [&](const size_group::Group& g) {
    return std::any_of(g.begin(), g.end(),
                       [&](const auto* m) { return installed.contains(m->id); });
  };
  std::stable_partition(groups.begin(), groups.end(), any_installed);

  std::vector<PickerRow> out;
  for (const size_group::Group& g : groups) {
    // A group of one gets no header, and open_group has no effect on it.
    if (g.size() == 1) {
      out.emplace_back(ModelRow{Candidate::of(*g.front(), installed), false});
      continue;
    }
    // An empty open_group compares unequal to every id, so all groups are then folded. The
    // installed labels and has_current are filled in either way, letting a folded header speak for
    // its hidden members.
    GroupRow header{g.front()->id, {}, false, open_group == g.front()->id};
    for (const CatalogModel* m : g) {
      if (installed.contains(m->id))
        header.installed_labels.push_back(m->quant.empty() ? m->id : m->quant);
      if (current && *current == m->id) header.has_current = true;
    }
    // Read before the header is moved into the list, since the members have to follow it.
    const bool expanded = header.expanded;
    out.emplace_back(std::move(header));
    if (expanded)
      for (const CatalogModel* m : g)
        out.emplace_back(ModelRow{Candidate::of(*m, installed), true});
  }
  return out;
}

// The views point into the strings of model_slots, not into the defaults. Slots the defaults do
// not know are passed over.
std::vector<std::string_view> card_slots(const EngineDefaults& defaults,
                                         std::string_view ability_key,
                                         std::span<const std::string> model_slots) {
  std::vector<std::string_view> out;
  for (const std::string& s : model_slots) {
    const auto it = defaults.slot_abilities.find(s);
    if (it == defaults.slot_abilities.end()) continue;
    // Slots owned by "write" qualify whatever ability_key is, so a card shown for another ability
    // still offers them.
    if (it->second == ability_key || it->second == "write") out.emplace_back(s);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ready_pending(const PendingMap& pending,
                                                               const InstalledSet& installed) {
  std::vector<std::pair<std::string, std::string>> out;
  // Pairs are copied and `pending` stays untouched, so removing applied choices is up to the
  // caller.
  for (const auto& [slot, model] : pending)
    if (installed.contains(model)) out.emplace_back(slot, model);
  return out;
}

}  // namespace data::write_slots

namespace data::size_group {

// Comparing with a group's first member is enough, because every later member joined by matching
// that one. The variant must be present but is not compared. A model lacking family, tier or
// variant neither joins a group nor attracts others.
std::vector<Group> group(std::span<const CatalogModel* const> models) {
  const auto sized = [](const CatalogModel& m) {
    return !m.family.empty() && !m.tier.empty() && !m.variant.empty();
  };
  std::vector<Group> groups;
  for (const CatalogModel* m : models) {
    Group* home = nullptr;
    if (sized(*m))
      for (Group& g : groups) {
        const CatalogModel& lead = *g.front();
        if (sized(lead) && lead.family == m->family && lead.tier == m->tier) {
          home = &g;
          break;
        }
      }
    if (home)
      home->push_back(m);
    else
      groups.push_back({m});
  }
  return groups;
}

}  // namespace data::size_group

namespace data::write_plan {

std::optional<std::string_view> feature_of_model(domain::Domain d, std::string_view model_id,
                                                 const engine_defaults::EngineDefaults& defaults,
                                                 std::span<const CatalogModel> catalog) {
  const auto model = std::find_if(catalog.begin(), catalog.end(),
                                  [&](const CatalogModel& m) { return m.id == model_id; });
  if (model == catalog.end()) return std::nullopt;
  for (const std::string& slot : model->slots) {
    const auto owner = defaults.slot_abilities.find(slot);
    // A slot of another ability is skipped and the search goes on.
    if (owner == defaults.slot_abilities.end() || owner->second != domain::key(d)) continue;
    const auto feature = defaults.slot_features.find(slot);
    // The first slot of the right ability decides: if it has no feature, the answer is none, even
    // when a later slot of the model has one.
    if (feature == defaults.slot_features.end()) return std::nullopt;
    return std::string_view(feature->second);
  }
  return std::nullopt;
}

void settle_migration(std::map<std::string, std::string>& legacy,
                      std::span<const std::string> done_keys,
                      std::span<const std::pair<std::string, bool>> results) {
  // Erasing an absent key does nothing, so a key may appear twice or in both lists. For a key with
  // several results, one success is enough to drop it.
  for (const std::string& k : done_keys) legacy.erase(k);
  for (const auto& [k, ok] : results)
    if (ok) legacy.erase(k);
}

}  // namespace data::write_plan
