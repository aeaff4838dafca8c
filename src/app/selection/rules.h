// Which model runs each capability, whether a capability may start (the model gate), which
// sub-ability tab a page shows and where a model lands when its capability opens. Pure functions
// over a `Picture` of the state other features keep (catalog, installed ids, engine defaults,
// overrides, local models, writing mode, research tab); SelectionOps and the views call them, and
// tests drive them with tables.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/records.h"

namespace vestral_desktop::app::selection {

using data::CatalogModel;
using data::domain::Domain;
using data::domain::InstalledSet;
using data::engine_defaults::EngineDefaults;
using data::engine_defaults::SlotPick;
using data::write_mode::WriteMode;

// A fine-tuned or imported model file as its feature lists it.
struct LocalModel {
  std::string id;
  std::string name;
  std::string category;  // empty for an imported model counts as "chat"
  std::string path;      // the model file; what an override names
  bool installed = false;
};

// Everything the resolution rules read. Spans and pointers borrow from the feature states.
struct Picture {
  std::span<const CatalogModel> catalog;
  const InstalledSet* installed = nullptr;
  const EngineDefaults* defaults = nullptr;
  const std::map<std::string, std::string>* overrides = nullptr;
  std::span<const LocalModel> ft_models;
  std::span<const LocalModel> imported_models;
  WriteMode write_mode = WriteMode::Proofread;
  std::optional<std::string> research_tab;
  std::optional<std::string> gate_kb_model;
};

// ---- Sub-abilities ----

enum class SubKind : uint8_t {
  Plain,
  Hidden,
  WriteMode,
  ResearchTab,
  Voice,
  Vision,
  LifeScience,
  Media
};

struct SubAbility {
  SubKind kind;
  std::string_view id;
  std::string_view label;               // text key
  WriteMode mode = WriteMode::General;  // WriteMode rows
  uint8_t number = 0;                   // Voice, Vision and Media rows
  // The research-tab key of ResearchTab rows is the row's id.
};

std::span<const SubAbility> sub_table();
// The rows of the capability's slice that are not hidden, in table order.
std::vector<SubAbility> shown_subs(Domain d);

// The page's current selections that decide which tab is active.
struct SubSelection {
  WriteMode write_mode = WriteMode::Proofread;
  std::optional<std::string> research_tab;
  uint8_t voice_sub = 0;
  uint8_t vision_tab = 0;
  uint8_t media_sub = 0;
};

// The shown research row the stored tab names, else the first shown row; none when the research
// page has fewer than two rows.
std::optional<std::string> pick_research_tab(const std::optional<std::string>& stored);
bool sub_is_active(const SubAbility& row, const SubSelection& sel);
// The first active shown row of a page with tabs; none for pages with fewer than two rows.
std::optional<SubAbility> active_sub(Domain d, const SubSelection& sel);

// ---- Resolution ----

// The desktop.toml key of a capability's override ("search" for embed, "code" for code_agent).
std::string_view override_key(Domain d);
std::optional<Domain> for_override_key(std::string_view key);
// Only translate, chat and research take a fine-tuned or imported model.
bool admits_override(Domain d);

std::optional<std::string> selected_ft_path(const Picture& p, Domain d);
std::optional<std::string> selected_imported_path(const Picture& p, Domain d);
bool has_local_override(const Picture& p, Domain d);
std::string model_for(const Picture& p, Domain d);
const SlotPick* research_sub_slot(const Picture& p);
std::optional<std::string> subtask_model(const Picture& p, Domain d);
std::optional<std::string> gate_model(const Picture& p, Domain d);
std::vector<std::optional<std::string>> write_currents(const Picture& p);
std::vector<WriteMode> write_modes_in_use(const Picture& p, std::string_view id);
std::vector<std::string> research_installed_sub_models(const Picture& p);
std::string display_model(const Picture& p, Domain d);
std::vector<std::string> current_models(const Picture& p, Domain d);
bool is_current(const Picture& p, Domain d, std::string_view id);
// The fine-tuned or imported model's name (by id, or by the file path a chosen one runs as), the
// catalog family's display name, else the id itself.
std::string model_label(const Picture& p, std::string_view id);

struct LoadedModel {
  std::string id;
  std::optional<Domain> capability;
  bool operator==(const LoadedModel&) const = default;
};
std::optional<LoadedModel> resolve_loaded(const Picture& p, const std::optional<std::string>& id);

// ---- Gate and readiness ----

bool gate_needs_engine_update(const Picture& p, Domain d);
std::optional<data::HostBlock> gate_host_block(const Picture& p, Domain d);
bool gate_ready(const Picture& p, Domain d);
bool capability_ready(const Picture& p, Domain d);
bool capability_usable(const Picture& p, Domain d);

// What the gate does for a capability: let it start, or refuse, recording it as waiting for a
// model (the banner shows) or not (nothing to offer).
enum class GateVerdict : uint8_t { Start, AwaitModel, Refuse };
GateVerdict gate_verdict(const Picture& p, Domain d);

struct ReadyCount {
  uint32_t count = 0;
  uint32_t total = 0;
  bool operator==(const ReadyCount&) const = default;
};
ReadyCount ready_count(const Picture& p);

// ---- Switching and landing ----

// What the engine defaults call the capability ("chat" for code_agent).
std::string_view ability_key(Domain d);
// A served capability's model is loaded into the engine server before its default is written.
bool served(Domain d);
// The first slot of the model (catalog order of its `slots`) whose ability is the capability's.
std::optional<std::string> engine_slot_for(const Picture& p, Domain d, std::string_view model_id);
bool is_path_model(const Picture& p, std::string_view model_id);
// Fixed texts, the same in both languages.
std::string switch_no_slot_message(bool defaults_loaded, std::string_view model_label,
                                   std::string_view capability_name);
inline constexpr std::string_view PATH_MODEL_REFUSED =
    "该能力的引擎默认暂不支持本地导入/微调模型（仅精选库模型）";

struct Landing {
  std::optional<std::string> research_tab;
  bool general_write = false;
  std::optional<WriteMode> write_mode;  // never General
  bool operator==(const Landing&) const = default;
};
std::optional<Landing> capability_landing_of(Domain d, bool has_landing,
                                             std::optional<WriteMode> mode,
                                             const std::optional<std::string>& feature);
Landing capability_landing(const Picture& p, Domain d, std::string_view model_id);

// ---- Migration of legacy overrides ----

struct MigrationWrite {
  std::string key;
  std::string slot;
  std::string model;
  bool operator==(const MigrationWrite&) const = default;
};
struct MigrationPlan {
  std::vector<MigrationWrite> writes;
  std::vector<std::string> settled;
  std::vector<std::pair<std::string, std::string>> skipped;  // (key, reason)
  bool operator==(const MigrationPlan&) const = default;
};
inline constexpr std::string_view SKIP_LOCAL = "本地模型不能作这个能力的默认";
inline constexpr std::string_view SKIP_NO_SLOT = "定不出它属于哪一格";
MigrationPlan plan_migration(const Picture& p);

}  // namespace vestral_desktop::app::selection
