/*
 * Resolves which model a capability runs on from a Picture of catalog, defaults, overrides and
 * open tabs, and carries out changes to that choice. A switch is checked first, written in the
 * background, and its completion updates the defaults table or the overrides, then has the engine,
 * the defaults and the generation defaults read again. It ends by trying to move old overrides
 * into engine slots. A switch and a migration start only while switch_pending, migration_running
 * and WriteOps' slot_writing are all clear, so they do not overwrite each other's defaults.
 */
#include "app/selection/ops.h"

#include <spdlog/spdlog.h>

#include <utility>

#include "app/capability/rows.h"
#include "app/catalog/ops.h"
#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app/defaults/ops.h"
#include "app/duplex/ops.h"
#include "app/engine/ops.h"
#include "app/engine/rules.h"
#include "app/finetune/ops.h"
#include "app/gen_defaults/ops.h"
#include "app/import/ops.h"
#include "app/kb/ops.h"
#include "app/models/ops.h"
#include "app/research/ops.h"
#include "app/settings/ops.h"
#include "app/write/ops.h"
#include "data/unavailable.h"
#include "serve/config_calls.h"
#include "serve/selection_calls.h"
#include "texts/i18n.h"

namespace vestral_desktop::app {

using data::domain::Domain;
using selection::GateVerdict;
using selection::SubKind;

void SelectionOps::refresh_local_models() const {
  const FinetuneOps& ft = d_.get<FinetuneOps>();
  // The remembered revision starts at the largest uint64_t, so the first call builds the list and
  // later calls do so only after a change. The rebuild reuses the vector that pictures borrow, so
  // a Picture must not be kept across a change of either feature.
  if (ft.revision() != ft_revision_) {
    ft_revision_ = ft.revision();
    ft_models_.clear();
    for (const auto& m : ft.state().ft_models)
      ft_models_.push_back({m.id, m.name, m.category, m.path, m.installed});
  }
  const ImportOps& imported = d_.get<ImportOps>();
  if (imported.revision() != imported_revision_) {
    imported_revision_ = imported.revision();
    imported_models_.clear();
    for (const auto& m : imported.state().imported)
      imported_models_.push_back({m.id, m.name, m.category, m.gguf_path, m.installed});
  }
}

selection::Picture SelectionOps::picture() const {
  refresh_local_models();
  const CatalogState& catalog = d_.get<CatalogOps>().state();
  selection::Picture p;
  p.catalog = catalog.models;
  // These are addresses inside other features' state, not copies. Take a new picture for each
  // decision rather than storing one or handing it to a background task.
  p.installed = &catalog.installed_ids;
  p.defaults = &d_.get<DefaultsOps>().state().table;
  p.overrides = &d_.get<SettingsOps>().state().record.model_overrides;
  p.write_mode = d_.get<WriteOps>().state().mode;
  p.research_tab = s_.research_tab;
  p.gate_kb_model = d_.get<KbOps>().state().gate_kb_model;
  p.ft_models = ft_models_;
  p.imported_models = imported_models_;
  return p;
}

bool SelectionOps::ensure_model_or_prompt(Domain d) {
  // Only AwaitModel records the capability as waiting. Refuse stores nothing and just notifies,
  // and Start leaves an earlier waiting entry as it is.
  switch (selection::gate_verdict(picture(), d)) {
    case GateVerdict::Start:
      return true;
    case GateVerdict::AwaitModel:
      edit().gate_awaiting = d;
      return false;
    case GateVerdict::Refuse:
      d_.notify();
      return false;
  }
  return false;
}

void SelectionOps::dismiss_gate() { edit().gate_awaiting.reset(); }

void SelectionOps::clear_gate_if_ready() {
  // Installed is enough: a model that needs a newer engine or that this computer cannot run is
  // refused again, with its own banner, when the capability next starts.
  if (s_.gate_awaiting && selection::gate_ready(picture(), *s_.gate_awaiting))
    edit().gate_awaiting.reset();
}

void SelectionOps::recompute_ready_count() {
  const auto counted = selection::ready_count(picture());
  // Leaves before edit(), so a recount with the same numbers does not count as a change of state.
  if (counted.count == s_.ready_count && counted.total == s_.ready_total) return;
  SelectionState& s = edit();
  s.ready_count = counted.count;
  s.ready_total = counted.total;
}

// The answer depends on the picture as well as on the engine's status, which is why the migration
// calls this again after it has changed defaults.
void SelectionOps::resolve_loaded_model() {
  EngineOps& engine = d_.get<EngineOps>();
  const auto& status = engine.state().status;
  engine.set_loaded(engine::resolve_loaded(picture(), status ? status->loaded : std::nullopt));
}

std::optional<std::string> SelectionOps::here_unavailable(Domain d) const {
  selection::SubSelection sel{.write_mode = d_.get<WriteOps>().state().mode,
                              .research_tab = s_.research_tab,
                              .voice_sub = s_.voice_sub,
                              .vision_tab = s_.vision_tab,
                              .media_sub = s_.media_sub};
  const auto row = selection::active_sub(d, sel);
  // A run in progress on the tab is not interrupted by a note that it cannot run.
  if (!row || capability::sub_busy(d_, row->id)) return std::nullopt;
  const auto& catalog = d_.get<CatalogOps>().state().models;
  const auto& defaults = d_.get<DefaultsOps>().state().table;
  namespace un = data::unavailable;
  // The kinds named here have rules of their own; other rows are looked up by id in the table
  // below, and a row found in neither gets no note.
  switch (row->kind) {
    case SubKind::WriteMode:
      return un::write_mode_unsupported(row->mode, catalog);
    case SubKind::ResearchTab:
      return un::research_feature_unsupported(row->id, i18n::tr(row->label), defaults, catalog);
    case SubKind::LifeScience:
      return un::cell_unsupported(Domain::life_science, defaults, catalog);
    default:
      break;
  }
  static constexpr std::pair<std::string_view, Domain> CELLS[] = {{"tts", Domain::tts},
                                                                  {"full_duplex", Domain::duplex},
                                                                  {"vision_qa", Domain::vision},
                                                                  {"video", Domain::video},
                                                                  {"music", Domain::music}};
  for (const auto& [id, cell] : CELLS)
    if (row->id == id) return un::cell_unsupported(cell, defaults, catalog);
  return std::nullopt;
}

// With a slot, the answer is the run id that slot holds, not the model resolved for the
// capability. A slot without a pick gives an empty string, which differs from any real model id,
// so the switch goes ahead.
std::string SelectionOps::current_model_for_switch(Domain cap,
                                                   const std::optional<std::string>& slot) const {
  const auto p = picture();
  if (slot) {
    const auto* pick = p.defaults->slot(*slot);
    return pick && pick->run_id ? *pick->run_id : std::string();
  }
  return selection::model_for(p, cap);
}

void SelectionOps::set_capability_model(Domain d, const std::string& model) {
  // The code agent has no choice of its own here: it shares chat's model, pending mark and error.
  const Domain cap = d == Domain::code_agent ? Domain::chat : d;
  const auto p = picture();
  const bool path_model = selection::is_path_model(p, model);
  const auto slot = path_model ? std::nullopt : selection::engine_slot_for(p, cap, model);
  // Returns without an error text while another default writer runs; start_using checks part of
  // this beforehand so that it does not open a page on the old model.
  if (s_.switch_pending || s_.migration_running || d_.get<WriteOps>().state().slot_writing) return;
  if (model == current_model_for_switch(cap, slot)) return;

  auto refuse = [&](std::string text) { note_switch_error(cap, std::move(text)); };
  // The order decides which reason is shown: first that the model cannot run, then that a path
  // model is not admitted as an override here, then that a catalog model has no slot. Past these
  // checks the model either has a slot or is a path model.
  if (auto reason = data::unavailable::unrunnable_reason(p.catalog, model))
    return refuse(std::move(*reason));
  if (path_model && !selection::admits_override(cap))
    return refuse(std::string(selection::PATH_MODEL_REFUSED));
  if (!path_model && !slot)
    return refuse(selection::switch_no_slot_message(
        p.defaults->loaded, selection::model_label(p, model), data::domain::name(cap)));

  // A recommendation is trusted only if the defaults were read at the current download counter.
  // With epoch 3 and counter 4 it may be outdated, so write_none stays false and the model itself
  // is written. With equal numbers, choosing the recommended model stores no explicit pick.
  const uint64_t counter = d_.get<CatalogOps>().state().download_counter;
  const DefaultsState& defaults = d_.get<DefaultsOps>().state();
  bool write_none = false;
  if (slot && defaults.download_epoch == counter) {
    const auto* pick = defaults.table.slot(*slot);
    write_none = pick && pick->recommend_run_id == model;
  }
  {
    // Set before the task starts, so further switches and migrations are turned away until the
    // completion resets it. An older error goes too, as it belongs to the previous attempt.
    SelectionState& s = edit();
    s.switch_error.reset();
    s.switch_error_domain.reset();
    s.switch_pending = model;
    s.switch_pending_cap = cap;
  }
  d_.get<ModelsOps>().dismiss_model_popup();
  const bool served = selection::served(cap);
  run_in_background(
      &d_,
      [model, slot, served, write_none] {
        return serve::selection::switch_default(model, slot, served, write_none);
      },
      [model, slot, cap, write_none](Desktop& desk, serve::selection::SwitchOutcome out) {
        SelectionOps& ops = desk.get<SelectionOps>();
        SelectionState& s = ops.edit();
        s.switch_pending.reset();
        s.switch_pending_cap.reset();
        SettingsOps& settings = desk.get<SettingsOps>();
        // Copied at completion rather than at the start, so preference changes made while the
        // switch ran are kept.
        auto overrides = settings.state().record.model_overrides;
        const std::string key(selection::override_key(cap));
        // A load error comes first and leaves defaults and overrides untouched. A successful write
        // goes into the slot, and the capability's override is dropped so that it does not name
        // another model. A failed write only reports its error. When no write was attempted, the
        // model is kept as an override in the preferences.
        if (out.load_error) {
          s.switch_error = out.load_error->to_text();
        } else if (out.write_attempted && !out.write_error) {
          if (slot) {
            const bool installed = desk.get<CatalogOps>().state().installed_ids.contains(model);
            desk.get<DefaultsOps>().apply_write(
                *slot, write_none ? std::nullopt : std::optional(model), installed);
          }
          // erase() returns the number of removed keys, so the preferences are set only if an
          // override existed.
          if (overrides.erase(key) > 0) settings.set_model_overrides(std::move(overrides));
        } else if (out.write_attempted) {
          s.switch_error = out.write_error->to_text();
        } else {
          overrides[key] = model;
          settings.set_model_overrides(std::move(overrides));
        }
        if (s.switch_error)
          s.switch_error_domain = cap;
        else
          s.switch_error_domain.reset();
        ops.recompute_ready_count();
        // The engine now holds another model: state read before the switch is void.
        desk.get<EngineOps>().bump_op_gen();
        // Follows the bump on purpose: a refresh started before it would itself belong to the
        // outdated generation.
        desk.get<EngineOps>().refresh();
        desk.get<DefaultsOps>().refresh();
        desk.get<GenDefaultsOps>().reload();
        // Has to come after switch_pending was reset above, since the migration returns at once
        // while a switch is pending.
        ops.migrate_local_overrides();
        desk.get<WriteOps>().flush_pending_skipping({});
      });
}

void SelectionOps::start_using(Domain d, const std::string& model) {
  const Domain cap = d == Domain::code_agent ? Domain::chat : d;
  const auto p = picture();
  // While another default writer runs the switch below would be refused without a word, so the
  // page is not opened either: the click does nothing rather than land on the old model.
  if (model != selection::model_for(p, cap) &&
      (s_.switch_pending || d_.get<WriteOps>().state().slot_writing))
    return;
  set_capability_model(cap, model);
  // Computed from the requested model and a fresh picture, because the switch may still be running
  // in the background. A landing marked general_write opens no page.
  const auto landing = selection::capability_landing(picture(), cap, model);
  if (!landing.general_write) open_capability(cap, landing);
}

void SelectionOps::open_capability(Domain d, const selection::Landing& landing) {
  if (landing.write_mode) d_.get<WriteOps>().set_mode(*landing.write_mode);
  // The tab switch's own rule: the research gate, the life-science note and the scroll go with it.
  if (landing.research_tab) d_.get<ResearchOps>().set_research_tab(*landing.research_tab);
  // Opening another voice tab leaves the live voice tab: a conversation there ends (the microphone
  // must not stay open behind a page that does not show it).
  if (d == Domain::asr || d == Domain::tts) d_.get<DuplexOps>().request_end();
  // Tab numbers are stored before navigate() at the end, because entering a page reads what its
  // current tab shows. Domains without a tab of their own fall through to default and leave the
  // numbers as they were.
  SelectionState& s = edit();
  if (d == Domain::ocr) s.vision_tab = 0;
  if (d == Domain::vision) s.vision_tab = 1;
  switch (d) {
    case Domain::asr:
      s.voice_sub = 0;
      break;
    case Domain::tts:
      s.voice_sub = 1;
      break;
    case Domain::duplex:
      s.voice_sub = 2;
      break;
    case Domain::image:
      s.media_sub = 0;
      break;
    case Domain::video:
      s.media_sub = 1;
      break;
    case Domain::music:
      s.media_sub = 2;
      break;
    default:
      break;
  }
  // Entering the page reads what its tab shows (the vision pane's sessions among them).
  if (const auto page = nav::from_number(static_cast<uint8_t>(d))) d_.navigate(*page);
}

void SelectionOps::set_voice_sub(uint8_t n) { edit().voice_sub = n; }
void SelectionOps::set_media_sub(uint8_t n) { edit().media_sub = n; }
// Tells the conversations only when tab 1 is chosen by a click. open_capability writes the field
// directly and leaves that reading to navigate().
void SelectionOps::set_vision_tab(uint8_t n) {
  edit().vision_tab = n;
  if (n == 1) d_.get<ConvoOps>().vision_tab_opened();
}

void SelectionOps::set_research_tab(const std::string& tab) { edit().research_tab = tab; }

void SelectionOps::note_switch_error(Domain cap, std::string text) {
  SelectionState& s = edit();
  s.switch_error = std::move(text);
  s.switch_error_domain = cap;
}

void SelectionOps::dismiss_switch_error() {
  // Nothing to dismiss means no edit() and so no needless change of state.
  if (!s_.switch_error && !s_.switch_error_domain) return;
  SelectionState& s = edit();
  s.switch_error.reset();
  s.switch_error_domain.reset();
}

namespace {
// Pairs a planned write with whether the engine took it. The default of false is the cautious one:
// an override is removed only after a confirmed write.
struct MigrationResult {
  selection::MigrationWrite write;
  bool ok = false;
};

// Formats an override for the log: a present value as Some("x"), a missing key as None.
std::string shown_value(const std::map<std::string, std::string>& overrides,
                        const std::string& key) {
  const auto it = overrides.find(key);
  return it == overrides.end() ? std::string("None") : "Some(\"" + it->second + "\")";
}
}  // namespace

// Waits for loaded defaults and a catalog that is not empty, as a plan made without them would
// judge the old overrides on incomplete data. Safe to call repeatedly: keys already attempted or
// reported are remembered in the state and passed over.
void SelectionOps::migrate_local_overrides() {
  const DefaultsState& defaults = d_.get<DefaultsOps>().state();
  if (!defaults.table.loaded || d_.get<CatalogOps>().state().models.empty()) return;
  if (s_.switch_pending || s_.migration_running || d_.get<WriteOps>().state().slot_writing) return;
  const auto p = picture();
  auto plan = selection::plan_migration(p);
  for (const auto& [key, reason] : plan.skipped) {
    // One warning for each key, although this runs again after every completed switch.
    if (s_.migration_reported.contains(key)) continue;
    edit().migration_reported.insert(key);
    spdlog::warn("桌面旧默认 {} = {} 没有迁进引擎（{}），原值保留在 desktop.toml", key,
                 shown_value(*p.overrides, key), reason);
  }
  // Drops attempted keys whether the write worked or not, so a failing one is not repeated until
  // the state starts out empty again.
  std::erase_if(plan.writes, [&](const selection::MigrationWrite& w) {
    return s_.migration_attempted.contains(w.key);
  });
  // Settled keys alone are reason enough to go on: they need no engine write but still have to
  // leave the overrides. The task then runs with an empty list.
  if (plan.writes.empty() && plan.settled.empty()) return;
  SelectionState& s = edit();
  s.migration_running = true;
  for (const auto& w : plan.writes) s.migration_attempted.insert(w.key);
  // Shared by the normal and the failed completion. It holds its own copy of the settled keys,
  // since the plan is gone when it runs.
  const auto settle = [settled = plan.settled](Desktop& desk,
                                               std::vector<MigrationResult> results) {
    SelectionOps& ops = desk.get<SelectionOps>();
    const auto& installed = desk.get<CatalogOps>().state().installed_ids;
    SettingsOps& settings = desk.get<SettingsOps>();
    auto overrides = settings.state().record.model_overrides;
    for (const auto& r : results) {
      if (!r.ok) continue;
      // The table takes the new default at once, ahead of the refresh below. With A written, B
      // failed and C settled, A and C leave the overrides and B stays.
      desk.get<DefaultsOps>().apply_write(r.write.slot, r.write.model,
                                          installed.contains(r.write.model));
      overrides.erase(r.write.key);
    }
    ops.resolve_loaded_model();
    for (const auto& key : settled) overrides.erase(key);
    // Saved in one step after all keys are removed, so no half-migrated set of overrides is
    // stored.
    settings.set_model_overrides(std::move(overrides));
    // Lowered only now that table and overrides agree; until then a switch or another migration
    // returns at once.
    ops.edit().migration_running = false;
    ops.recompute_ready_count();
    desk.get<DefaultsOps>().refresh();
    desk.get<WriteOps>().flush_pending_skipping({});
  };
  run_in_background(
      &d_,
      [writes = plan.writes] {
        std::vector<MigrationResult> results;
        // Writes run one after another, and a failure does not stop those behind it; each gets its
        // own result.
        for (const auto& w : writes) {
          spdlog::info("迁移桌面旧默认：desktop.toml {} = {} → 引擎格 {}", w.key, w.model, w.slot);
          const auto written = serve::engine::set_engine_default_model(w.slot, w.model);
          if (!written)
            spdlog::warn("迁移桌面旧默认到引擎失败（{} = {}），本地旧值保留、下次启动再试: {}",
                         w.slot, w.model, written.error().to_text());
          results.push_back({w, written.has_value()});
        }
        return results;
      },
      settle,
      // Nothing written: the old values stay and the next start tries again, as for failed writes.
      on_failure([settle, writes = plan.writes](Desktop& desk, const i18n::Message&) {
        // Going through settle with every write marked failed still removes the settled keys and
        // lowers migration_running. Returning early would leave the flag up and block later
        // switches.
        std::vector<MigrationResult> none;
        for (const auto& w : writes) none.push_back({w, false});
        settle(desk, std::move(none));
      }));
}

}  // namespace vestral_desktop::app
