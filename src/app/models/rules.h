// Pure decisions of the models library page: size texts, the sort arrow, the pager window, the one
// control a catalog model gets (install, update, busy with cancel, why it cannot run, start, in
// use), the my-models lists with their tabs and disk total, and the discover list's task chips,
// family groups, search, direction flip and each family card's default and shown variant. The
// views paint what these decide; tests drive them with tables.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/core/records.h"
#include "data/write_mode.h"

namespace vestral_desktop::app::models {

using data::CatalogModel;
using data::domain::Domain;

// ---- Text helpers ----

// Decimal units without a space: "1.3GB", "850MB", "12KB" (at least 1KB); 0 gives "".
std::string human_size(uint64_t bytes);
// "↑" or "↓" beside the discover sort key.
std::string_view discover_sort_arrow(std::string_view sort, bool reversed);
// `family:variant` when both are set, else the id.
std::string run_id(const CatalogModel& m);
// The short key of a capability in element ids ("search" for embed, "code" for code_agent).
std::string_view cap_id_key(Domain d);
// Where the capability sits in the models views' display order.
size_t display_rank(Domain d);

// ---- Pager ----

struct PageWindow {
  uint64_t page = 0;   // clamped
  uint64_t pages = 1;  // at least 1
  size_t from = 0;
  size_t to = 0;
  bool operator==(const PageWindow&) const = default;
};
inline constexpr size_t PAGE_SIZE = 5;
PageWindow page_window(size_t count, uint64_t stored);

// The page numbers the pager shows, in order; none stands for an ellipsis.
std::vector<std::optional<uint64_t>> pager_cells(uint64_t current, uint64_t pages);

// ---- The control of one catalog model ----

enum class ActionKind : uint8_t {
  Soon,         // announced, not released
  Busy,         // this model downloads: progress pill and cancel
  NeedsEngine,  // the engine is too old for it
  HostBlock,    // this host cannot run it
  CantRun,      // weights do not fit in memory
  Wait,         // another model downloads
  Download,     // install or update button
  Companion,    // an installed add-on
  NoLanding,    // installed, but no capability takes its category
  Switching,    // a capability switch applies it
  InUse,        // a current model: the chip
  StartGrey,    // start while a switch runs
  Start,
};

// The update button of an installed model that has a newer version.
struct UpdateControl {
  enum class Kind : uint8_t { Button, Wait, Busy } kind = Kind::Button;
  std::string id;
  std::string label;
  std::string tip;
  std::string cancel_id;
  bool operator==(const UpdateControl&) const = default;
};

struct Action {
  ActionKind kind = ActionKind::Download;
  std::string id;  // empty for the plain grey pills
  std::string label;
  std::string tip;
  bool clickable = false;
  bool outlined = false;  // the outlined button instead of the gradient one
  std::string cancel_id;  // Busy
  std::optional<UpdateControl> update;
  bool operator==(const Action&) const = default;
};

// What the decision reads of the other features.
struct ActionFacts {
  const data::domain::InstalledSet* installed = nullptr;
  const std::unordered_set<std::string>* updates = nullptr;
  std::optional<std::string> downloading;
  std::string busy_label;
  std::optional<std::string> switching;  // the model a capability switch applies
  bool write_defaults_applying = false;
  bool current = false;  // the model is a current model of the capability it is shown under
  std::vector<data::write_mode::WriteMode> write_modes;  // the writing modes it serves
};

Action primary_action(std::string_view scope, Domain cap, const CatalogModel& m,
                      const ActionFacts& facts);

// The control of a fine-tuned or imported model: in use, switching, or "Use" (ids start with
// `prefix`, "myft" or "myimp").
Action use_action(std::string_view prefix, std::string_view id, Domain cap, bool current,
                  bool switching_to_it);

// The one-line summary under a variant: quant (or params) · size · minimum memory.
std::string spec_line(const CatalogModel& m);
// Its tooltip: the quant hint and the licence.
std::string spec_tip(const CatalogModel& m);

// A short warning when this machine will run the model slowly or not at all.
struct FitNote {
  std::string id;  // only the slow note has one
  std::string label;
  std::string tip;
  bool bad = false;  // the error colour instead of the warning colour
  bool operator==(const FitNote&) const = default;
};
std::optional<FitNote> fit_exception(const CatalogModel& m);

// ---- My models ----

enum class MineTab : uint8_t { InUse = 0, Downloaded = 1, Exclusive = 2 };
std::string_view mine_tab_key(MineTab t);

// A fine-tuned or imported model as the list reads it.
struct LocalEntry {
  std::string id;
  std::string name;
  std::string category;
  std::string path;
  uint64_t bytes = 0;
  bool installed = false;
  std::string base_id;  // fine-tuned only
  std::string source;   // imported only
};

struct MineEntry {
  enum class Kind : uint8_t { Catalog, FineTuned, Imported, Orphan } kind = Kind::Catalog;
  const CatalogModel* model = nullptr;  // Catalog, Orphan
  const LocalEntry* local = nullptr;    // FineTuned, Imported
  std::optional<Domain> cap;            // none for Orphan
  std::string name;
  std::string key;  // the row key: "mine-…", "myft-…", "myimp-…", "orphan-…"
  uint64_t bytes = 0;
};

struct MineLists {
  std::vector<MineEntry> in_use, downloaded, exclusive;
  const std::vector<MineEntry>& of(MineTab t) const;
  bool empty() const { return in_use.empty() && downloaded.empty() && exclusive.empty(); }
};

// What the gathering asks of the model selection.
struct MineFacts {
  std::span<const CatalogModel> catalog;
  const data::domain::InstalledSet* installed = nullptr;
  std::span<const LocalEntry> fine_tuned;
  std::span<const LocalEntry> imported;
  std::vector<std::string> write_models;  // the models of the four writing modes that have one
  std::function<bool(Domain, std::string_view)> is_current;
  std::function<std::string(Domain)> running_path;  // what runs the capability now
};

MineLists gather_mine(const MineFacts& f);
// The tab shown: the stored one, else the first non-empty list; none when all are empty.
std::optional<MineTab> shown_tab(const MineLists& lists, std::optional<MineTab> stored);
// "This group uses …" sum over the whole list; none when it is 0.
std::optional<std::string> disk_total(const std::vector<MineEntry>& list);
// The right text of a row: storage label · size.
std::optional<std::string> storage_label(const std::optional<std::string>& root);
std::optional<std::string> right_meta(const std::optional<std::string>& root, uint64_t bytes);
// "~4.3GB RAM when running".
std::string mem_typical(double mb);

// ---- Discover ----

std::string discover_class(std::string_view category);
// Distinct non-empty classes of the catalog in chip order.
std::vector<std::string> discover_chip_keys(std::span<const CatalogModel> catalog);
std::string chip_label(const std::string& cls);

// One family at one tier, members in engine order.
struct FamilyGroup {
  std::vector<const CatalogModel*> models;
};
std::vector<FamilyGroup> group_families(std::span<const CatalogModel> models);
// The search box's text trimmed and lower-cased.
std::string search_needle(std::string_view text);
bool variant_matches(const CatalogModel& m, std::string_view needle);
std::vector<FamilyGroup> filter_groups(std::vector<FamilyGroup> groups, std::string_view needle);
// The local direction flip: the leading groups with a recommended variant stay, the rest reverse.
void flip_groups(std::vector<FamilyGroup>& groups);
Domain card_domain(std::optional<Domain> task, std::string_view category);

const CatalogModel& group_default(std::span<const CatalogModel* const> models);
// The variant a folded card shows and acts on.
const CatalogModel& shown_variant(std::span<const CatalogModel* const> models,
                                  const std::vector<std::string>& current_ids,
                                  const data::domain::InstalledSet& installed);
std::vector<const CatalogModel*> ordered_quants(std::span<const CatalogModel* const> models,
                                                const CatalogModel& shown);

}  // namespace vestral_desktop::app::models
