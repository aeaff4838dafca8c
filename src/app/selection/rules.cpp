/*
 * Resolves a capability to a model id by layers: a local model file named in the overrides wins,
 * then the engine defaults and the catalog decide through the domain helpers. Writing modes and
 * research tabs are looked up as engine features of their own, and the gate asks for that sub-slot
 * model before the capability's general one. Page tabs come from one flat table that is cut into
 * slices by Domain value. Answers are recomputed from the Picture on each call, and a null pointer
 * in it counts as empty. The closing part turns old override entries into a plan of slot writes
 * without carrying them out.
 */
#include "app/selection/rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "data/models_view.h"

namespace vestral_desktop::app::selection {

namespace dom = data::domain;

namespace {

constexpr SubAbility row(SubKind kind, std::string_view id, std::string_view label,
                         WriteMode mode = WriteMode::General, uint8_t number = 0) {
  return SubAbility{kind, id, label, mode, number};
}

// SLICES addresses these rows by index, so inserting, removing or moving one means updating the
// slices too. The last argument is the value compared with the page's stored selection, not a
// position: music carries 2 and video 1 although music comes first. The array size is spelled out,
// and too few rows would leave blank Plain rows at the end.
constexpr std::array<SubAbility, 21> SUBS{{
    row(SubKind::Plain, "translate", "sub.translate"),
    row(SubKind::Hidden, "simul_interp", "sub.simul_interp"),
    row(SubKind::WriteMode, "proofread", "sub.proofread", WriteMode::Proofread),
    row(SubKind::WriteMode, "typeset", "sub.typeset", WriteMode::Typeset),
    row(SubKind::Hidden, "author_style", "sub.author_style"),
    row(SubKind::WriteMode, "slides", "sub.slides", WriteMode::Slides),
    row(SubKind::Plain, "search", "cap.name.search"),
    row(SubKind::Plain, "general", "caps.general_name"),
    row(SubKind::Vision, "ocr", "sub.ocr", WriteMode::General, 0),
    row(SubKind::Vision, "vision_qa", "sub.vision_qa", WriteMode::General, 1),
    row(SubKind::Voice, "transcribe", "sub.transcribe", WriteMode::General, 0),
    row(SubKind::Voice, "tts", "sub.tts", WriteMode::General, 1),
    row(SubKind::Voice, "full_duplex", "sub.full_duplex", WriteMode::General, 2),
    row(SubKind::Plain, "decision", "sub.decision"),
    row(SubKind::ResearchTab, "deep_research", "cap.research.tab.deep_research"),
    row(SubKind::ResearchTab, "prove", "cap.research.tab.prove"),
    row(SubKind::ResearchTab, "science", "cap.research.tab.science"),
    row(SubKind::LifeScience, "life_science", "sub.life_science"),
    row(SubKind::Media, "image", "sub.image", WriteMode::General, 0),
    row(SubKind::Media, "music", "sub.music", WriteMode::General, 2),
    row(SubKind::Media, "video", "sub.video", WriteMode::General, 1),
}};

// The [first, last] rows of each capability's slice, by Domain value.
constexpr std::array<std::pair<uint8_t, uint8_t>, 16> SLICES{{
    {0, 1},    // translate
    {10, 12},  // asr
    {8, 9},    // ocr
    {7, 7},    // chat
    {2, 5},    // write
    {6, 6},    // embed
    {7, 7},    // code_agent
    {14, 17},  // research
    {18, 20},  // image
    {8, 9},    // vision
    {10, 12},  // tts
    {10, 12},  // duplex
    {13, 13},  // decision
    {14, 17},  // life_science
    {18, 20},  // video
    {18, 20},  // music
}};

// Indexed by Domain value, in the same order as SLICES. for_override_key casts the index back to a
// Domain, so a key out of place would send an override to another capability.
constexpr std::array<std::string_view, 16> OVERRIDE_KEYS{
    "translate", "asr",    "ocr", "chat",   "write",    "search",       "code",  "research",
    "image",     "vision", "tts", "duplex", "decision", "life_science", "video", "music"};

// The fallback is a function-local static, so the returned reference outlives the call and callers
// can hold it without a null test.
const EngineDefaults& defaults_of(const Picture& p) {
  static const EngineDefaults EMPTY;
  return p.defaults ? *p.defaults : EMPTY;
}

const InstalledSet& installed_of(const Picture& p) {
  static const InstalledSet EMPTY;
  return p.installed ? *p.installed : EMPTY;
}

// The pointer borrows from the catalog span and lasts only as long as that does. The match is
// exact, case included, unlike the lookup in plan_migration.
const CatalogModel* find_model(const Picture& p, std::string_view id) {
  for (const CatalogModel& m : p.catalog)
    if (m.id == id) return &m;
  return nullptr;
}

// An id that the catalog does not list gives false, so an unlisted model does not make the gate
// wait for an engine update.
bool needs_engine_update(const Picture& p, std::string_view id) {
  const CatalogModel* m = find_model(p, id);
  return m && !m->engine_supported;
}

// Catalog order is the preference: when several models fit the mode, the earliest one is taken.
const CatalogModel* first_fitting_mode(const Picture& p, WriteMode mode) {
  for (const CatalogModel& m : p.catalog)
    if (data::write_mode::fits_write_mode(m, mode)) return &m;
  return nullptr;
}

// The model of a writing mode: the engine's feature pick once loaded, else the first fit.
std::optional<std::string> write_mode_model(const Picture& p, WriteMode mode) {
  const EngineDefaults& defaults = defaults_of(p);
  if (defaults.loaded) {
    const SlotPick* pick = defaults.feature("write", data::write_mode::feature_key(mode));
    if (pick && pick->run_id) return pick->run_id;
    // Loaded defaults are final. A mode without a pick has no model, even if some catalog model
    // would fit it; the first-fit guess serves only until the defaults arrive.
    return std::nullopt;
  }
  if (const CatalogModel* m = first_fitting_mode(p, mode)) return m->id;
  return std::nullopt;
}

bool write_installed(const Picture& p, WriteMode mode) {
  return dom::write_mode_installed(mode, defaults_of(p), installed_of(p), p.catalog);
}

bool domain_installed(const Picture& p, Domain d) {
  return dom::domain_installed(d, defaults_of(p), installed_of(p), p.catalog);
}

std::string domain_model(const Picture& p, Domain d) {
  return dom::domain_model(d, defaults_of(p), p.catalog);
}

// None means that there is no override map or no entry. The key is built as a std::string because
// the map's default comparator cannot look up a string_view.
std::optional<std::string> override_value(const Picture& p, Domain d) {
  if (!p.overrides) return std::nullopt;
  const auto it = p.overrides->find(std::string(override_key(d)));
  if (it == p.overrides->end()) return std::nullopt;
  return it->second;
}

// Returns the override only if it is an absolute path and an installed entry of the list has that
// path and a category the capability accepts. A path whose file is gone from the list or not
// installed yields none, and model_for then falls back to the defaults. Entries that fail a test
// are passed over, so a later one with the same path can still match.
std::optional<std::string> selected_path(const Picture& p, Domain d,
                                         std::span<const LocalModel> list, bool empty_is_chat) {
  const auto value = override_value(p, d);
  if (!value || !admits_override(d) || !value->starts_with('/')) return std::nullopt;
  for (const LocalModel& m : list) {
    if (m.path != *value || !m.installed) continue;
    // Both arms as views: a mixed literal/string conditional would make a temporary string.
    const std::string_view category = m.category.empty() && empty_is_chat
                                          ? std::string_view("chat")
                                          : std::string_view(m.category);
    if (dom::accepts_category(d, category)) return value;
  }
  return std::nullopt;
}

bool life_science_offered(const EngineDefaults& defaults) {
  return defaults.ability("life_science") != nullptr;
}

std::vector<std::string> research_tab_keys(const EngineDefaults& defaults) {
  std::vector<std::string> keys;
  for (const auto& [feature, label] : defaults.features_of("research")) keys.push_back(feature);
  return keys;
}

// Folds only A to Z, independent of locale; other bytes must match exactly. The size test has to
// come first, because std::equal reads as many characters from b as a has.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Keeps first-seen order, which display_model relies on when it takes the front of the research
// list.
void push_unique(std::vector<std::string>& list, const std::string& id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

std::optional<std::string> slot_ability(const EngineDefaults& defaults, std::string_view slot) {
  const auto it = defaults.slot_abilities.find(slot);
  if (it == defaults.slot_abilities.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// ---- Sub-abilities ----

std::span<const SubAbility> sub_table() { return SUBS; }

// Both slice bounds are inclusive, hence the <= in the loop. Translate is {0, 1}, but row 1 is
// hidden, so one row remains and active_sub reports no tab for that page. Write is {2, 5} and
// keeps three of its four rows.
std::vector<SubAbility> shown_subs(Domain d) {
  const auto [first, last] = SLICES[static_cast<size_t>(d)];
  std::vector<SubAbility> out;
  for (size_t i = first; i <= last; ++i)
    if (SUBS[i].kind != SubKind::Hidden) out.push_back(SUBS[i]);
  return out;
}

// A stored tab that matches no shown row is treated like no stored tab and gives the first row,
// "deep_research". The readers of the research tab go through here, so the highlighted tab and the
// model lookup agree.
std::optional<std::string> pick_research_tab(const std::optional<std::string>& stored) {
  const auto rows = shown_subs(Domain::research);
  if (rows.size() < 2) return std::nullopt;
  if (stored)
    for (const SubAbility& r : rows)
      if (r.id == *stored) return std::string(r.id);
  return std::string(rows.front().id);
}

// Compares a row with the one selection field that its kind uses. For example, media_sub 1
// activates video, the row numbered 1, although music stands before it in the table.
bool sub_is_active(const SubAbility& r, const SubSelection& sel) {
  switch (r.kind) {
    case SubKind::Plain:
      return true;
    case SubKind::Hidden:
      return false;
    case SubKind::WriteMode:
      return sel.write_mode == r.mode;
    case SubKind::ResearchTab: {
      const auto tab = pick_research_tab(sel.research_tab);
      return tab && *tab == r.id;
    }
    case SubKind::Voice:
      return sel.voice_sub == r.number;
    case SubKind::Vision:
      return sel.vision_tab == r.number;
    case SubKind::Media:
      return sel.media_sub == r.number;
    case SubKind::LifeScience: {
      const auto tab = pick_research_tab(sel.research_tab);
      // The life science row shares the research page's stored tab, so it is active when that tab
      // resolves to its own id.
      return tab && *tab == "life_science";
    }
  }
  return false;
}

// None can also come from a page with tabs: with write_mode General, none of the proofread,
// typeset and slides rows match.
std::optional<SubAbility> active_sub(Domain d, const SubSelection& sel) {
  const auto rows = shown_subs(d);
  if (rows.size() < 2) return std::nullopt;
  for (const SubAbility& r : rows)
    if (sub_is_active(r, sel)) return r;
  return std::nullopt;
}

// ---- Resolution ----

std::string_view override_key(Domain d) { return OVERRIDE_KEYS[static_cast<size_t>(d)]; }

// The reverse of override_key. An unknown key gives none, and plan_migration then ignores the
// entry.
std::optional<Domain> for_override_key(std::string_view key) {
  for (size_t i = 0; i < OVERRIDE_KEYS.size(); ++i)
    if (OVERRIDE_KEYS[i] == key) return static_cast<Domain>(i);
  return std::nullopt;
}

bool admits_override(Domain d) {
  return d == Domain::translate || d == Domain::chat || d == Domain::research;
}

std::optional<std::string> selected_ft_path(const Picture& p, Domain d) {
  // With false, a fine-tuned model that has an empty category is tested as it is and does not pass
  // for a chat model.
  return selected_path(p, d, p.ft_models, false);
}

std::optional<std::string> selected_imported_path(const Picture& p, Domain d) {
  return selected_path(p, d, p.imported_models, true);
}

bool has_local_override(const Picture& p, Domain d) {
  return selected_ft_path(p, d) || selected_imported_path(p, d);
}

// Both local lists are tested against the same override value, so a path present in both resolves
// as fine-tuned. The result is a file path for a local model and otherwise whatever domain_model
// gives, which may be empty.
std::string model_for(const Picture& p, Domain d) {
  if (auto path = selected_ft_path(p, d)) return *path;
  if (auto path = selected_imported_path(p, d)) return *path;
  return domain_model(p, d);
}

// Null for "deep_research" means that the research capability's own model decides; the other tabs
// have a feature slot of their own under "research".
const SlotPick* research_sub_slot(const Picture& p) {
  const auto tab = pick_research_tab(p.research_tab);
  if (!tab || *tab == "deep_research") return nullptr;
  return defaults_of(p).feature("research", *tab);
}

std::optional<std::string> subtask_model(const Picture& p, Domain d) {
  if (d == Domain::write) return write_mode_model(p, p.write_mode);
  if (d == Domain::research) {
    const SlotPick* pick = research_sub_slot(p);
    // A pick without a run id falls through to none, so gate_model goes on to the research
    // capability's own model.
    if (pick && pick->run_id) return pick->run_id;
  }
  return std::nullopt;
}

// The order is sub-slot model, then the knowledge base model for embed, then the capability's own.
// Local overrides are left out on purpose: the engine checks test for them before calling this. An
// empty id becomes none, which is what lets gate_verdict refuse.
std::optional<std::string> gate_model(const Picture& p, Domain d) {
  if (auto m = subtask_model(p, d)) return m;
  if (d == Domain::embed && p.gate_kb_model) return p.gate_kb_model;
  std::string id = domain_model(p, d);
  if (id.empty()) return std::nullopt;
  return id;
}

// Modes without a model stay in the list as empty entries, so index i here is mode i of ALL_MODES.
// write_modes_in_use depends on that pairing.
std::vector<std::optional<std::string>> write_currents(const Picture& p) {
  std::vector<std::optional<std::string>> out;
  for (WriteMode mode : data::write_mode::ALL_MODES) out.push_back(write_mode_model(p, mode));
  return out;
}

std::vector<WriteMode> write_modes_in_use(const Picture& p, std::string_view id) {
  const auto currents = write_currents(p);
  std::vector<WriteMode> out;
  for (size_t i = 0; i < currents.size(); ++i)
    if (currents[i] && *currents[i] == id) out.push_back(data::write_mode::ALL_MODES[i]);
  return out;
}

// Collects the distinct installed models behind the research tabs, in the engine's feature order
// with life science last. Tabs without a model id are left out. "deep_research" resolves through
// domain_model, so a chosen local file does not enter this list.
std::vector<std::string> research_installed_sub_models(const Picture& p) {
  const EngineDefaults& defaults = defaults_of(p);
  const InstalledSet& installed = installed_of(p);
  std::vector<std::string> out;
  for (const std::string& tab : research_tab_keys(defaults)) {
    std::string id;
    if (tab == "deep_research") {
      id = domain_model(p, Domain::research);
    } else if (const SlotPick* pick = defaults.feature("research", tab); pick && pick->run_id) {
      id = *pick->run_id;
    }
    if (!id.empty() && installed.contains(id)) push_unique(out, id);
  }
  if (life_science_offered(defaults)) {
    const std::string id = domain_model(p, Domain::life_science);
    if (!id.empty() && installed.contains(id)) push_unique(out, id);
  }
  return out;
}

// Prefers a model that is really installed over the configured one. Write shows the first
// installed mode that has a model, in ALL_MODES order. Research borrows an installed tab model
// only if it has neither a local override nor its own model installed. Otherwise model_for
// answers, installed or not.
std::string display_model(const Picture& p, Domain d) {
  if (d == Domain::write) {
    for (WriteMode mode : data::write_mode::ALL_MODES) {
      if (!write_installed(p, mode)) continue;
      if (auto id = write_mode_model(p, mode)) return *id;
    }
  }
  if (d == Domain::research && !has_local_override(p, d) && !domain_installed(p, d)) {
    const auto subs = research_installed_sub_models(p);
    if (!subs.empty()) return subs.front();
  }
  return model_for(p, d);
}

std::vector<std::string> current_models(const Picture& p, Domain d) {
  if (d == Domain::write) {
    std::vector<std::string> out;
    // Duplicates are kept here, unlike in the research branch: one model that serves two writing
    // modes is listed twice.
    for (const auto& id : write_currents(p))
      if (id) out.push_back(*id);
    return out;
  }
  // The code agent runs on chat's model, so chat's local override counts for it as well.
  if (d == Domain::code_agent) d = Domain::chat;
  if (d != Domain::research) return {model_for(p, d)};
  const EngineDefaults& defaults = defaults_of(p);
  std::vector<std::string> out;
  // The research model leads the list, as a file path if a local model is chosen. Tabs that share
  // a model then add it only once.
  const std::string own = model_for(p, Domain::research);
  if (!own.empty()) out.push_back(own);
  for (const std::string& tab : research_tab_keys(defaults)) {
    if (tab == "deep_research") {
      if (!own.empty()) push_unique(out, own);
    } else if (const SlotPick* pick = defaults.feature("research", tab); pick && pick->run_id) {
      push_unique(out, *pick->run_id);
    }
  }
  if (life_science_offered(defaults)) {
    const std::string id = domain_model(p, Domain::life_science);
    if (!id.empty()) push_unique(out, id);
  }
  return out;
}

bool is_current(const Picture& p, Domain d, std::string_view id) {
  const auto list = current_models(p, d);
  return std::find(list.begin(), list.end(), id) != list.end();
}

std::string model_label(const Picture& p, std::string_view id) {
  for (const LocalModel& m : p.ft_models)
    if (m.id == id) return m.name;
  for (const LocalModel& m : p.imported_models)
    if (m.id == id) return m.name;
  // A chosen fine-tuned or imported model runs by its file's path: that path is named by the
  // model's own name, as the model is everywhere else.
  if (id.starts_with('/')) {
    // Entries without a name are passed over here, so such a path ends up labelled by the path
    // itself unless the catalog lists it.
    for (const LocalModel& m : p.ft_models)
      if (m.path == id && !m.name.empty()) return m.name;
    for (const LocalModel& m : p.imported_models)
      if (m.path == id && !m.name.empty()) return m.name;
  }
  if (const CatalogModel* m = find_model(p, id))
    return data::models_view::family_display_name(p.catalog, *m);
  return std::string(id);
}

std::optional<LoadedModel> resolve_loaded(const Picture& p, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  LoadedModel out{*id, std::nullopt};
  const EngineDefaults& defaults = defaults_of(p);
  // A capability is taken from the defaults only if exactly one claims the id. If the first hit is
  // index 2, the second search starts at 3; finding nothing settles on ALL[2], while a second hit
  // makes the id ambiguous and leaves the choice to the model's category.
  const auto first = dom::for_model(dom::ALL, 0, *id, defaults, p.catalog);
  if (first && !dom::for_model(dom::ALL, *first + 1, *id, defaults, p.catalog)) {
    out.capability = dom::ALL[*first];
    return out;
  }
  if (const CatalogModel* m = find_model(p, *id)) {
    // A catalog category that maps to no capability does not end the search; the local lists are
    // still tried.
    if (auto d = dom::for_category(m->category)) {
      out.capability = d;
      return out;
    }
  }
  for (const LocalModel& m : p.ft_models)
    if (m.id == *id) {
      out.capability = dom::for_category(m.category);
      return out;
    }
  for (const LocalModel& m : p.imported_models)
    if (m.id == *id) {
      out.capability = dom::for_category(m.category.empty() ? "chat" : m.category);
      return out;
    }
  // Nothing matched: the id is still reported as loaded, with no capability.
  return out;
}

// ---- Gate and readiness ----

namespace {
// The gate skips the engine checks for a chosen local model, unless a sub-slot model exists.
bool gate_checks_local_override(const Picture& p, Domain d) {
  return !subtask_model(p, d) && has_local_override(p, d);
}
}  // namespace

bool gate_needs_engine_update(const Picture& p, Domain d) {
  if (gate_checks_local_override(p, d)) return false;
  const auto model = gate_model(p, d);
  return model && needs_engine_update(p, *model);
}

// None covers several cases alike: a local model is chosen, no model resolves, the catalog does
// not list it, or it has no block.
std::optional<data::HostBlock> gate_host_block(const Picture& p, Domain d) {
  if (gate_checks_local_override(p, d)) return std::nullopt;
  const auto model = gate_model(p, d);
  if (!model) return std::nullopt;
  const CatalogModel* m = find_model(p, *model);
  if (!m) return std::nullopt;
  return m->host_block;
}

// Judges what is selected now, while capability_ready judges the capability as a whole. On a
// research tab with its own slot, that slot's installed flag decides alone, and a local research
// model does not stand in for it. Write likewise needs the current mode installed, once that mode
// has a model.
bool gate_ready(const Picture& p, Domain d) {
  if (d == Domain::research) {
    if (const SlotPick* pick = research_sub_slot(p)) return pick->model_installed;
    if (has_local_override(p, d)) return true;
    return domain_installed(p, d);
  }
  if (d == Domain::embed && p.gate_kb_model) return installed_of(p).contains(*p.gate_kb_model);
  if (d == Domain::write && subtask_model(p, d)) return write_installed(p, p.write_mode);
  return capability_ready(p, d);
}

bool capability_ready(const Picture& p, Domain d) {
  if (d == Domain::research) return !research_installed_sub_models(p).empty();
  if (d == Domain::write) {
    for (WriteMode mode : data::write_mode::ALL_MODES)
      if (write_installed(p, mode)) return true;
    return false;
  }
  if (has_local_override(p, d)) return true;
  return domain_installed(p, d);
}

// Stricter than capability_ready: an installed model must also run on the present engine. Research
// and write are usable as soon as one of their models passes; if none does, the general test below
// still gets its say.
bool capability_usable(const Picture& p, Domain d) {
  if (d == Domain::research) {
    for (const std::string& id : research_installed_sub_models(p))
      if (!needs_engine_update(p, id)) return true;
  }
  if (d == Domain::write) {
    for (WriteMode mode : data::write_mode::ALL_MODES) {
      if (!write_installed(p, mode)) continue;
      const auto id = write_mode_model(p, mode);
      // An installed mode with no known model id counts as usable, since there is nothing to test
      // against the engine.
      if (!id || !needs_engine_update(p, *id)) return true;
    }
  }
  const bool local = has_local_override(p, d);
  if (!local && !domain_installed(p, d)) return false;
  // A local model is not held to the catalog's engine support flag.
  if (local) return true;
  return !needs_engine_update(p, domain_model(p, d));
}

GateVerdict gate_verdict(const Picture& p, Domain d) {
  // The two blocking checks must come before readiness. An installed model with engine_supported
  // false would pass gate_ready, yet it has to wait. Refuse is left for a capability that is not
  // ready and has no model to offer.
  if (gate_needs_engine_update(p, d)) return GateVerdict::AwaitModel;
  if (gate_host_block(p, d)) return GateVerdict::AwaitModel;
  if (gate_ready(p, d)) return GateVerdict::Start;
  if (!gate_model(p, d)) return GateVerdict::Refuse;
  return GateVerdict::AwaitModel;
}

ReadyCount ready_count(const Picture& p) {
  ReadyCount out;
  for (Domain d : dom::shown_capabilities(defaults_of(p))) {
    ++out.total;
    if (capability_usable(p, d)) ++out.count;
  }
  return out;
}

// ---- Switching and landing ----

std::optional<std::string> engine_slot_for(const Picture& p, Domain d, std::string_view model_id) {
  const CatalogModel* m = find_model(p, model_id);
  if (!m) return std::nullopt;
  const EngineDefaults& defaults = defaults_of(p);
  // Slots that the defaults map to no ability are passed over. Because ability_key is compared, a
  // code_agent request matches a slot whose ability is "chat".
  for (const std::string& slot : m->slots)
    if (const auto ability = slot_ability(defaults, slot); ability && *ability == ability_key(d))
      return slot;
  return std::nullopt;
}

std::string_view ability_key(Domain d) {
  return d == Domain::code_agent ? std::string_view("chat") : dom::key(d);
}

bool served(Domain d) {
  switch (d) {
    case Domain::image:
    case Domain::tts:
    case Domain::duplex:
    case Domain::life_science:
    case Domain::video:
    case Domain::music:
      return false;
    // A Domain value added later counts as served unless it is listed above.
    default:
      return true;
  }
}

// Looks at the path alone: an entry matches even if it is not installed or its category does not
// fit.
bool is_path_model(const Picture& p, std::string_view model_id) {
  for (const LocalModel& m : p.ft_models)
    if (m.path == model_id) return true;
  for (const LocalModel& m : p.imported_models)
    if (m.path == model_id) return true;
  return false;
}

std::string switch_no_slot_message(bool defaults_loaded, std::string_view label,
                                   std::string_view capability_name) {
  // Until the defaults load, no slot can be matched to an ability, so the text asks the user to
  // wait instead of faulting the model.
  if (!defaults_loaded) return "Solvane引擎还在启动，请过几秒再点一次";
  return fmt::format("「{}」不能用在「{}」里，请在模型库里换一个这一类的模型", label,
                     capability_name);
}

std::optional<Landing> capability_landing_of(Domain d, bool has_landing,
                                             std::optional<WriteMode> mode,
                                             const std::optional<std::string>& feature) {
  if (!has_landing) return std::nullopt;
  Landing l;
  if (d == Domain::research) l.research_tab = feature.value_or("deep_research");
  if (d == Domain::life_science) l.research_tab = "life_science";
  // The mode is split over two fields. General sets only general_write, Slides sets only
  // write_mode, and no mode sets neither, since an empty optional compares unequal to General.
  l.general_write = mode == WriteMode::General;
  if (mode && *mode != WriteMode::General) l.write_mode = mode;
  return l;
}

Landing capability_landing(const Picture& p, Domain d, std::string_view model_id) {
  const EngineDefaults& defaults = defaults_of(p);
  const CatalogModel* m = find_model(p, model_id);
  std::optional<WriteMode> mode;
  if (d == Domain::write && m) {
    for (const std::string& slot : m->slots) {
      const auto ability = slot_ability(defaults, slot);
      if (!ability || *ability != "write") continue;
      const auto feature = defaults.feature_of_slot(slot);
      if (feature) mode = data::write_mode::from_feature_key(*feature);
      // The first slot with the write ability decides, even if it has no feature; later slots are
      // not consulted. The scan below follows the same rule.
      break;
    }
  }
  std::optional<std::string> feature;
  if (m) {
    for (const std::string& slot : m->slots) {
      const auto ability = slot_ability(defaults, slot);
      if (!ability || *ability != dom::key(d)) continue;
      feature = defaults.feature_of_slot(slot);
      break;
    }
  }
  // The dereference holds because a true has_landing is all that capability_landing_of needs to
  // return a value.
  return *capability_landing_of(d, true, mode, feature);
}

// ---- Migration of legacy overrides ----

MigrationPlan plan_migration(const Picture& p) {
  MigrationPlan plan;
  if (!p.overrides) return plan;
  const EngineDefaults& defaults = defaults_of(p);
  for (const auto& [key, value] : *p.overrides) {
    const auto d = for_override_key(key);
    if (!d) continue;
    if (value.starts_with('/')) {
      // A path under translate, chat or research produces no entry at all, because selected_path
      // goes on reading that override.
      if (!admits_override(*d)) plan.skipped.emplace_back(key, std::string(SKIP_LOCAL));
      continue;
    }
    const CatalogModel* model = nullptr;
    for (const CatalogModel& m : p.catalog)
      if (ascii_iequal(m.id, value)) {
        model = &m;
        break;
      }
    std::optional<std::string> slot;
    if (model)
      for (const std::string& s : model->slots)
        if (const auto ability = slot_ability(defaults, s); ability && *ability == dom::key(*d)) {
          slot = s;
          break;
        }
    // An id missing from the catalog and a model without a slot for this ability both end here.
    // Past this point a slot was found, so model is known to be non-null below.
    if (!slot) {
      plan.skipped.emplace_back(key, std::string(SKIP_NO_SLOT));
      continue;
    }
    const SlotPick* pick = defaults.slot(*slot);
    // A pick that comes from config is left alone, even if it names a different model from the
    // override.
    if (pick && pick->from_config) {
      plan.settled.push_back(key);
      continue;
    }
    // The engine is told the catalog's spelling of the id, whatever case the override used.
    plan.writes.push_back({key, *slot, model->id});
  }
  return plan;
}

}  // namespace vestral_desktop::app::selection
