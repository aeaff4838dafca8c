/*
 * Runs the model parameters dialog: it reads a model's values in the background, holds the edits
 * in one panel and writes them back. Each request stamps the panel with a fresh number, and its
 * reply changes the panel only if the model and that number still match. Replies first update the
 * rows and then the text fields, sparing text typed while a save or reset was running. Engine
 * values go through the background task, whereas the speech switches and hotwords are preferences
 * written on the calling side. The busy flag keeps a second write from starting before the first
 * has answered.
 */
#include "app/model_params/ops.h"

#include <atomic>

#include "app/catalog/ops.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/downloads/ops.h"
#include "app/engine/ops.h"
#include "app/gen_defaults/ops.h"
#include "app/models/ops.h"
#include "app/settings/ops.h"
#include "serve/download_jobs.h"

namespace vestral_desktop::app {

using model_params::Switch;
using ShowResult = std::expected<serve::ParamsShow, i18n::Message>;

namespace {
// Every request of every dialog takes the next number; replies to older ones are dropped.
std::atomic<uint64_t> REQ_SEQ{0};
// fetch_add returns the value before the increment, so the first number handed out is 1.
uint64_t next_seq() { return REQ_SEQ.fetch_add(1) + 1; }

const data::settings::Prefs& prefs_of(const Desktop& d) {
  return d.get<SettingsOps>().state().record;
}

// What a save brought back: the first change that failed, and the parameters read after it.
struct Reply {
  // Empty when no change failed. It is independent of the read below: a save can fail while the
  // read after it succeeds.
  std::optional<i18n::Message> save_error;
  ShowResult shown;
};
// A save that ended in an exception is a failed save and a failed read, with its words.
Reply task_failure(std::type_identity<Reply>, const i18n::Message& why) {
  // Both members carry the reason, so the reply handler clears busy and shows the failure by its
  // usual path.
  return {why, std::unexpected(why)};
}
}  // namespace

// Builds a new panel in place of any earlier one. The fields start with empty text and are filled
// when the read started by refresh comes back.
void ModelParamsOps::open(const std::string& model, const std::string& display_name,
                          const std::string& category) {
  d_.get<ModelsOps>().close_model_popup();
  ParamsPanel p;
  p.model = model;
  p.display_name = display_name;
  p.category = category;
  for (const auto& f : model_params::field_set(category))
    p.fields.push_back({std::string(f.key), f.label, {}});
  p.has_thinking = model_params::has_thinking(category);
  p.is_asr = model_params::is_asr(category);
  p.hotwords = prefs_of(d_).hotwords;
  edit().panel = std::move(p);
  refresh();
}

void ModelParamsOps::close() {
  if (s_.panel) edit().panel.reset();
}

// The result is true on every path, even when the dialog stays. An open dropdown is closed first,
// then the guard is consulted, and only then does the panel go.
bool ModelParamsOps::dismiss(bool guard) {
  if (!s_.panel) return true;
  if (s_.panel->open_select) {
    edit().panel->open_select.reset();
    return true;
  }
  if (guard && unsaved()) return true;
  edit().panel.reset();
  return true;
}

bool ModelParamsOps::unsaved() const {
  return s_.panel && model_params::unsaved(*s_.panel, prefs_of(d_).hotwords);
}

// Fails once the dialog is closed, shows another model or has sent a newer request. Reopening the
// same model also takes a new number, so the old dialog's reply cannot land in it.
bool ModelParamsOps::current(const std::string& model, uint64_t seq) const {
  return s_.panel && s_.panel->model == model && s_.panel->req_seq == seq;
}

void ModelParamsOps::refresh() {
  if (!s_.panel) return;
  const uint64_t seq = next_seq();
  edit().panel->req_seq = seq;
  const std::string model = s_.panel->model;
  // The GPU list belongs to the engine and not to one model, so this request carries no number and
  // is skipped once a list is known.
  if (d_.get<EngineOps>().state().gpus.empty())
    run_in_background(
        &d_, [] { return serve::jobs::gpu_devices(); },
        [](Desktop& d, std::vector<serve::jobs::GpuDevice> gpus) {
          d.get<EngineOps>().offer_gpus(std::move(gpus));
        },
        // As an empty list: the dialog offers no GPU choice it does not know.
        on_failure([](Desktop&, const i18n::Message&) {}));
  run_in_background(
      &d_, [model] { return serve::engine::model_params_show(model); },
      [model, seq](Desktop& d, ShowResult r) {
        ModelParamsOps& ops = d.get<ModelParamsOps>();
        ops.apply_show(model, seq, r);
        // Without a snapshot, each field takes the value just read. After a failed read the texts
        // stay as they are.
        ops.fill_inputs(model, seq, std::nullopt, std::nullopt);
      });
}

void ModelParamsOps::retry() {
  if (!s_.panel || s_.panel->busy) return;
  ParamsPanel& p = *edit().panel;
  // Set before the request goes out, so repeated retries are ignored until apply_show clears it.
  p.busy = true;
  p.error.reset();
  p.saved = false;
  p.show = ShowState::Loading;
  p.rows.clear();
  refresh();
}

void ModelParamsOps::apply_show(const std::string& model, uint64_t seq, const ShowResult& r) {
  if (!current(model, seq)) return;
  ParamsPanel& p = *edit().panel;
  // Cleared on success and failure alike, or the dialog would stay locked. A failed read keeps the
  // earlier rows and effort.
  p.busy = false;
  if (!r) {
    p.show = ShowState::Failed;
    p.error = r.error();
    return;
  }
  p.no_params = r->no_params;
  p.show = ShowState::Loaded;
  p.rows = r->rows;
  p.effort = r->effort;
}

// Copies the rows into the text fields and returns true if it left one alone because the user had
// changed it since the snapshot. A snapshot of "0.7" against a field now reading "0.8" keeps
// "0.8"; " 0.7" counts as unchanged and is overwritten. With only set, the other fields are not
// looked at.
bool ModelParamsOps::fill_inputs(const std::string& model, uint64_t seq,
                                 const std::optional<std::string>& only,
                                 const std::optional<Snapshot>& snap) {
  if (!current(model, seq)) return false;
  bool spared = false;
  ParamsPanel& p = *edit().panel;
  for (ParamField& f : p.fields) {
    if (only && f.key != *only) continue;
    if (snap) {
      const auto it = std::find_if(snap->begin(), snap->end(),
                                   [&](const auto& pair) { return pair.first == f.key; });
      if (it != snap->end() && model_params::trim(it->second) != model_params::trim(f.text)) {
        spared = true;
        continue;
      }
    }
    // Comes after the snapshot test, so an edited field is still reported as spared when the read
    // failed.
    if (p.show != ShowState::Loaded) continue;
    const auto* row = model_params::row_of(p, f.key);
    // A parameter with no row is shown as an empty field.
    f.text = row ? row->value : std::string();
  }
  return spared;
}

// Needs an open panel, as it reads the fields without testing for one. Taken when a request
// starts, it lets the reply tell later typing from what was there.
ModelParamsOps::Snapshot ModelParamsOps::snapshot(const std::optional<std::string>& only) const {
  Snapshot out;
  for (const ParamField& f : s_.panel->fields)
    if (!only || f.key == *only) out.emplace_back(f.key, f.text);
  return out;
}

// Reads the stored switch and not the staged one, so apply has to write the preferences before
// calling it. A running download or an aligner already installed makes it do nothing.
void ModelParamsOps::start_aligner_download(const std::string& model) {
  const auto& catalog = d_.get<CatalogOps>().state();
  if (!model_params::stored_switch(prefs_of(d_), catalog.models, model, Switch::WordTimestamps))
    return;
  if (d_.get<DownloadsOps>().state().downloading) return;
  const auto aligner = model_params::companion_aligner_for(catalog.models, model);
  if (!aligner || catalog.installed_ids.contains(*aligner)) return;
  d_.get<DownloadsOps>().download_model_inner(*aligner, false, false, std::nullopt);
}

void ModelParamsOps::apply() {
  // Changes are worked out against the loaded rows, so nothing can be saved before a read has
  // succeeded.
  if (!s_.panel || s_.panel->busy || s_.panel->show != ShowState::Loaded) return;
  const std::string model = s_.panel->model;
  // Typed values are checked before anything is written, so a refused save changes nothing.
  const auto changes = model_params::change_list(s_.panel->fields, s_.panel->rows);
  if (const auto bad = model_params::refused_value(changes)) {
    ParamsPanel& p = *edit().panel;
    p.saved = false;
    p.error = i18n::Message::trf("models.params.bad_value", {{"key", *bad}});
    return;
  }
  bool done = false;
  // The speech switches and the hotwords are client preferences, written in one go.
  {
    const ParamsPanel& p = *s_.panel;
    const std::string hot(model_params::trim(p.hotwords));
    // The text is trimmed before comparing, so added spaces around unchanged hotwords do not count
    // as a change.
    const bool hot_changed = hot != prefs_of(d_).hotwords;
    const bool any_stage =
        p.stage_word_timestamps || p.stage_diarization || p.stage_punctuation || p.stage_biasing;
    if (any_stage || hot_changed) {
      const auto wts = p.stage_word_timestamps, diar = p.stage_diarization,
                 punc = p.stage_punctuation, bias = p.stage_biasing;
      d_.get<SettingsOps>().change_prefs([&](data::settings::Prefs& pr) {
        // Switches are kept per model and written only where one was staged. The hotwords are a
        // single text shared by all models.
        if (wts) pr.word_timestamps[model] = *wts;
        if (diar) pr.diarization[model] = *diar;
        if (punc) pr.punctuation[model] = *punc;
        if (bias) pr.biasing[model] = *bias;
        if (hot_changed) pr.hotwords = hot;
      });
      ParamsPanel& e = *edit().panel;
      e.stage_word_timestamps.reset();
      e.stage_diarization.reset();
      e.stage_punctuation.reset();
      e.stage_biasing.reset();
      done = true;
    }
  }
  // Every save while word timestamps are in effect fetches a missing aligner.
  const bool was_downloading = d_.get<DownloadsOps>().state().downloading.has_value();
  start_aligner_download(model);
  // A download that was already running does not count as work done by this save, hence the
  // comparison with the state before.
  if (!was_downloading && d_.get<DownloadsOps>().state().downloading) done = true;

  // With nothing for the engine there is no request. The panel reports a save only if preferences
  // were written or a download began; otherwise it is left untouched.
  if (changes.empty()) {
    if (done) {
      ParamsPanel& p = *edit().panel;
      p.busy = false;
      p.saved = true;
      p.error.reset();
    }
    return;
  }
  const uint64_t seq = next_seq();
  {
    ParamsPanel& p = *edit().panel;
    p.busy = true;
    p.saved = false;
    p.error.reset();
    p.req_seq = seq;
  }
  // Kept with the request, so text typed while the save runs is not replaced by the values read
  // back.
  const Snapshot snap = snapshot(std::nullopt);
  const std::string hot_snap = s_.panel->hotwords;
  run_in_background(
      &d_,
      [model, changes] {
        // An expected must hold something from the start; the read after the loop replaces this
        // error.
        Reply r{std::nullopt, std::unexpected(i18n::Message::tr("serve.err.unreachable_plain"))};
        // Changes are written in order up to the first failure, and earlier ones are not undone.
        // If the second of three fails, the first is stored and the third is never sent, so the
        // values are read again to show what really holds.
        for (const auto& c : changes) {
          // A change without a value means going back to the default, so it is sent as a reset.
          const auto done_one = c.value ? serve::engine::model_param_set(model, c.key, *c.value)
                                        : serve::engine::model_param_reset(model, c.key);
          if (!done_one) {
            r.save_error = i18n::Message::verbatim(c.key + ": " + done_one.error().to_text());
            break;
          }
        }
        r.shown = serve::engine::model_params_show(model);
        return r;
      },
      [model, seq, snap, hot_snap](Desktop& d, Reply r) {
        ModelParamsOps& ops = d.get<ModelParamsOps>();
        if (ops.current(model, seq)) {
          ParamsPanel& p = *ops.edit().panel;
          p.busy = false;
          if (!r.shown) {
            p.show = ShowState::Failed;
            // When both went wrong, the save's own error is shown, since it names the parameter.
            p.error = r.save_error ? *r.save_error : r.shown.error();
          } else {
            p.no_params = r.shown->no_params;
            p.show = ShowState::Loaded;
            p.rows = r.shown->rows;
            p.effort = r.shown->effort;
            if (r.save_error)
              p.error = r.save_error;
            else
              p.saved = true;
          }
        }
        // Runs even if the dialog has been closed or reused, because the engine's values may have
        // changed all the same.
        d.get<GenDefaultsOps>().reload();
        // Tested again because the lines below read the panel directly and the block above may
        // have been skipped.
        if (!ops.current(model, seq)) return;
        const bool hot_edited =
            model_params::trim(ops.s_.panel->hotwords) != model_params::trim(hot_snap);
        const bool spared = ops.fill_inputs(model, seq, std::nullopt, snap);
        // Text changed during the save has not been written, so the saved mark is taken back.
        if (hot_edited || spared) ops.edit().panel->saved = false;
      });
}

// Writes one parameter at once, or resets it when value is empty, leaving unsaved text in the
// other fields alone. A refused value is dropped here without setting an error on the panel.
void ModelParamsOps::set_one(const std::string& key, const std::optional<std::string>& value) {
  if (!s_.panel || s_.panel->busy || s_.panel->show != ShowState::Loaded) return;
  if (value) {
    const model_params::Change c{key, value};
    if (model_params::refused_value(std::span(&c, 1))) return;
  }
  const std::string model = s_.panel->model;
  const uint64_t seq = next_seq();
  {
    ParamsPanel& p = *edit().panel;
    p.busy = true;
    p.saved = false;
    p.error.reset();
    p.req_seq = seq;
  }
  const Snapshot snap = snapshot(key);
  run_in_background(
      &d_,
      [model, key, value]() -> ShowResult {
        const auto r = value ? serve::engine::model_param_set(model, key, *value)
                             : serve::engine::model_param_reset(model, key);
        // A failed write skips the read, so the panel goes to Failed and the fields keep their
        // text.
        if (!r) return std::unexpected(r.error());
        return serve::engine::model_params_show(model);
      },
      [model, seq, key, snap](Desktop& d, ShowResult r) {
        ModelParamsOps& ops = d.get<ModelParamsOps>();
        ops.apply_show(model, seq, r);
        d.get<GenDefaultsOps>().reload();
        // Limited to this key, so the reply does not overwrite edits waiting in other fields.
        ops.fill_inputs(model, seq, key, snap);
      });
}

// Resets the engine's parameters for the model by passing no key. Staged switches are dropped, but
// stored preferences and the hotwords text are not touched.
void ModelParamsOps::reset_all() {
  if (!s_.panel || s_.panel->busy || s_.panel->show != ShowState::Loaded) return;
  const std::string model = s_.panel->model;
  const uint64_t seq = next_seq();
  {
    ParamsPanel& p = *edit().panel;
    p.busy = true;
    p.saved = false;
    p.error.reset();
    p.req_seq = seq;
    p.stage_word_timestamps.reset();
    p.stage_diarization.reset();
    p.stage_punctuation.reset();
    p.stage_biasing.reset();
  }
  const Snapshot snap = snapshot(std::nullopt);
  run_in_background(
      &d_,
      [model]() -> ShowResult {
        const auto r = serve::engine::model_param_reset(model, std::nullopt);
        if (!r) return std::unexpected(r.error());
        return serve::engine::model_params_show(model);
      },
      [model, seq, snap](Desktop& d, ShowResult r) {
        ModelParamsOps& ops = d.get<ModelParamsOps>();
        ops.apply_show(model, seq, r);
        d.get<GenDefaultsOps>().reload();
        ops.fill_inputs(model, seq, std::nullopt, snap);
      });
}

// Compares through the read-only state first and calls edit() only for a real change, so setting
// the same text again does nothing.
void ModelParamsOps::edit_field(const std::string& key, const std::string& text) {
  if (!s_.panel) return;
  for (const ParamField& f : s_.panel->fields)
    if (f.key == key && f.text != text) {
      for (ParamField& e : edit().panel->fields)
        if (e.key == key) e.text = text;
      return;
    }
}

void ModelParamsOps::edit_hotwords(const std::string& text) {
  if (s_.panel && s_.panel->hotwords != text) edit().panel->hotwords = text;
}

// One key is held for the whole dialog, so opening a second dropdown closes the first.
void ModelParamsOps::toggle_select(const std::string& key) {
  if (!s_.panel) return;
  auto& sel = edit().panel->open_select;
  if (sel == key)
    sel.reset();
  else
    sel = key;
}

void ModelParamsOps::close_select() {
  if (s_.panel && s_.panel->open_select) edit().panel->open_select.reset();
}

// Holds a switch's new value in the panel until apply writes it.
void ModelParamsOps::stage(Switch s, bool value) {
  if (!s_.panel || s_.panel->busy || s_.panel->show != ShowState::Loaded) return;
  const bool stored = model_params::stored_switch(prefs_of(d_), d_.get<CatalogOps>().state().models,
                                                  s_.panel->model, s);
  ParamsPanel& p = *edit().panel;
  // Going back to the stored value clears the stage instead of recording it. With true stored,
  // switching off stages false, and switching on again leaves nothing to save.
  const std::optional<bool> v = value == stored ? std::nullopt : std::optional(value);
  switch (s) {
    case Switch::WordTimestamps:
      p.stage_word_timestamps = v;
      break;
    case Switch::Diarization:
      p.stage_diarization = v;
      break;
    case Switch::Punctuation:
      p.stage_punctuation = v;
      break;
    case Switch::Biasing:
      p.stage_biasing = v;
      break;
  }
  p.saved = false;
}

void ModelParamsOps::dismiss_diar_accel() {
  if (!s_.panel) return;
  const std::string model = s_.panel->model;
  // Written to the preferences at once and per model, without waiting for apply or for a running
  // request.
  d_.get<SettingsOps>().change_prefs(
      [&](data::settings::Prefs& pr) { pr.diarization_accel_dismissed.insert(model); });
}

}  // namespace vestral_desktop::app
