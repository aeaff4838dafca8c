/*
 * Streams writing runs into the page's output and keeps the default model of the slots. do_write
 * takes a new generation and hands a Run to the relay, whose batches return through run_events and
 * whose end goes to run_end, which works out the result note in the background. Changing the mode,
 * stopping and clearing raise the same generation, so late steps of an older run change nothing. A
 * slot choice is written at once when its model is installed, else it waits in slot_pending; a
 * settled batch then flushes the waiting choices that have become ready.
 */
#include "app/write/ops.h"

#include "app/catalog/ops.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/core/open_url.h"
#include "app/defaults/ops.h"
#include "app/import/ops.h"
#include "app/selection/ops.h"
#include "app/stream/relay.h"
#include "app/write/rules.h"
#include "app/write/slide_preview.h"
#include "data/unavailable.h"
#include "data/write_slots.h"
#include "serve/chat_calls.h"
#include "serve/config_calls.h"
#include "support/private_temp.h"
#include "support/text.h"
#include "texts/i18n.h"

namespace vestral_desktop::app {

namespace wm = data::write_mode;
using data::domain::Domain;

namespace {

// What one run sent; what came back grows in the state's output.
struct Run {
  std::string model;
  std::string text;
  std::optional<std::string> system;
  uint64_t gen = 0;
};

// The run's request on a thread of its own; what has arrived reaches the output in place, a batch
// at a time, on the UI thread; then the end step, which looks at the generation alone.
void start_run(Desktop& d, std::shared_ptr<const Run> run) {
  stream::relay(d,
                [run](serve::chat::EventSender tx) {
                  std::vector<serve::chat::Turn> turns{{true, run->text}};
                  serve::chat::chat_stream(run->model, run->system, std::move(turns), 0,
                                           std::move(tx));
                },
                {[gen = run->gen](Desktop& desk, const stream::Events& events) {
                   return desk.get<WriteOps>().run_events(gen, events);
                 },
                 [run](Desktop& desk) { desk.get<WriteOps>().run_end(run->gen, run->text); }});
}

}  // namespace

std::string WriteOps::input_text() const {
  const TextInput* in = d_.input("input-write-text");
  return in ? in->text().toStdString() : std::string();
}

std::optional<std::string> WriteOps::run_model() const {
  return write::run_model(d_.get<DefaultsOps>().state().table, d_.get<CatalogOps>().state().models,
                          s_.mode);
}

// Leaves the mode, the generation and the running flag to the caller, which raises the generation
// first so that no older run can refill what is emptied here.
void WriteOps::reset_results(WriteState& s) {
  s.output.clear();
  s.truncated = false;
  s.timings.reset();
  s.result.reset();
  s.slide_preview_error.reset();
}

void WriteOps::set_mode(wm::WriteMode mode) {
  // Choosing the current mode again must not cancel its run or empty its results.
  if (mode == s_.mode) return;
  WriteState& s = edit();
  ++s.gen;
  s.running = false;
  s.mode = mode;
  Q_EMIT d_.content_to_top();
  reset_results(s);
}

void WriteOps::do_write() {
  // The refusals down to the blank-input test come before the first edit, so a start that is
  // refused leaves the previous output and note on the page.
  if (s_.running) return;
  const auto model = run_model();
  if (!model) return;
  if (!d_.get<SelectionOps>().ensure_model_or_prompt(Domain::write)) return;
  const std::string input = input_text();
  if (dessaro_core::text::trim(input).empty()) return;

  // The run carries this prepared text to its end step, so the comparison uses what was sent even
  // if the user edits the field meanwhile.
  std::string text = write::prepare_text(input);
  auto system = write::system_text(d_.get<CatalogOps>().state().models, *model);
  WriteState& s = edit();
  s.running = true;
  // Raised before the Run is built below, which copies the new value; with the old one its events
  // would be refused as out of date.
  ++s.gen;
  reset_results(s);
  start_run(d_,
            std::make_shared<const Run>(Run{*model, std::move(text), std::move(system), s.gen}));
}

void WriteOps::stop() {
  WriteState& s = edit();
  // With the generation moved on, run_end returns early for this run, and a comparison still in
  // the background is dropped too.
  ++s.gen;
  s.running = false;
}

void WriteOps::clear() {
  if (TextInput* in = d_.input("input-write-text")) in->set_text({});
  WriteState& s = edit();
  ++s.gen;
  s.running = false;
  reset_results(s);
}

bool WriteOps::run_events(uint64_t gen, const stream::Events& events) {
  if (!run_current(gen)) return false;
  // The output grows in place; the state is marked changed once for the batch.
  bool changed = false;
  for (const auto& ev : events) {
    // The call to apply stands left of the || so that it runs for each event; the other way round,
    // events after the first change would be skipped.
    changed = s_.output.apply(ev) || changed;
    // The end figures are copied from the output into the state here, because run_end does not
    // fetch them.
    if (std::holds_alternative<serve::chat::Done>(ev)) {
      s_.truncated = s_.output.truncated();
      s_.timings = s_.output.timings();
      changed = true;
    }
  }
  if (changed) edit();
  return true;
}

bool WriteOps::run_end(uint64_t gen, const std::string& prepared) {
  if (s_.gen != gen) return false;
  WriteState& s = edit();
  s.running = false;
  const bool failed = s.output.error().has_value();
  // A proofread that ended in an error shows its error line alone: the edits over an output that
  // holds the line would show the unread rest of the input as removed.
  if (failed && s.mode == wm::WriteMode::Proofread) return true;
  // The proofread comparison of up to 1,200 characters runs on the work pool; a later run, a
  // mode change or a clear drops its result.
  run_in_background(
      &d_,
      [mode = s.mode, prepared, output = s.output.shown()] {
        return wm::write_outcome(mode, prepared, output);
      },
      [gen](Desktop& d, std::optional<wm::WriteOutcome> result) {
        WriteOps& ops = d.get<WriteOps>();
        if (ops.s_.gen != gen || ops.s_.running) return;
        ops.edit().result = std::move(result);
      });
  return true;
}

void WriteOps::preview_slide() {
  // The slide is a view into the answer's text, which must outlive it.
  const std::string shown = s_.output.shown();
  const auto html = wm::slide_html(shown);
  if (!html) return;
  auto folder = dessaro_core::private_temp::dir();
  // A missing folder is turned into the same error type as a failed write, so both end in
  // slide_preview_error below.
  auto url = folder ? write::write_slide_preview(*folder, *html)
                    : std::unexpected(folder.error().message());
  WriteState& s = edit();
  if (!url) {
    s.slide_preview_error = std::move(url.error());
    return;
  }
  s.slide_preview_error.reset();
  open_file_url(*url);
}

void WriteOps::frame() {
  // Not made yet: its page was never shown, and the first frame after it is made sets it.
  TextInput* in = d_.input_if_made("input-write-text");
  if (!in) return;
  const auto mode = uint8_t(s_.mode);
  // Runs per frame, so the placeholder is set again only when the mode or the look revision
  // differs from the pair remembered at the last setting.
  if (mode == placeholder_mode_ && placeholder_for_ == d_.look_revision()) return;
  placeholder_mode_ = mode;
  placeholder_for_ = d_.look_revision();
  const std::string_view key =
      s_.mode == wm::WriteMode::Typeset  ? "cap.write.input_placeholder.typeset"
      : s_.mode == wm::WriteMode::Slides ? "cap.write.input_placeholder.slides"
                                         : "cap.write.input_placeholder.proofread";
  const std::string_view text = i18n::tr(key);
  in->set_placeholder(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

// ---- The writing slots ----

bool WriteOps::slots_busy() const {
  const SelectionState& sel = d_.get<SelectionOps>().state();
  return s_.slot_writing || sel.switch_pending.has_value() || sel.migration_running;
}

bool WriteOps::model_installed(const std::optional<std::string>& model) const {
  // No model counts as not installed; this happens after a reset of a slot that has no recommended
  // model.
  if (!model) return false;
  if (d_.get<CatalogOps>().state().installed_ids.contains(*model)) return true;
  for (const auto& m : d_.get<ImportOps>().state().imported)
    if (m.id == *model && m.installed) return true;
  return false;
}

namespace {
// The outcome of one slot write: no model means the slot was reset, no error means the write
// succeeded.
struct SlotResult {
  std::string slot;
  std::optional<std::string> model;
  std::optional<std::string> error;
};
}  // namespace

// Runs in three steps: the slot is marked busy here, the engine calls run in the background, and
// settle applies their results on the UI thread. Settle also serves the exception path, so the
// busy flag is lowered either way.
void WriteOps::write_slot_defaults(std::vector<SlotWrite> writes, bool show_busy) {
  if (slots_busy()) {
    if (show_busy && !writes.empty())
      edit().slot_notes[writes.front().first] = std::string(i18n::tr("cap.write.slots.busy"));
    return;
  }
  // Set before the job starts, so that a second batch is refused by slots_busy until settle lowers
  // the flag.
  edit().slot_writing = true;
  // A run that ended in an exception fails every slot it was to write, with its words.
  std::vector<SlotResult> failed;
  // Copied now because the list is moved into the job below and the failure handler still needs
  // the slots and models.
  for (const auto& [slot, model] : writes) failed.push_back({slot, model, std::nullopt});
  const auto settle = [](Desktop& desk, std::vector<SlotResult> results) {
    WriteOps& ops = desk.get<WriteOps>();
    // Must be lowered before the flush at the end of settle, which calls write_slot_defaults again
    // and would otherwise be refused as busy.
    ops.edit().slot_writing = false;
    std::vector<std::pair<std::string, std::string>> skip;
    for (auto& r : results) {
      if (r.error) {
        ops.edit().slot_notes[r.slot] = std::move(*r.error);
        // Keeps the failed pair out of the flush below. Its choice may still be pending with the
        // model installed, and it would then be written, fail and be flushed again without end. A
        // reset has no model and so is never a pending choice.
        if (r.model) skip.emplace_back(r.slot, *r.model);
        continue;
      }
      // After a reset the slot falls back to its recommended model, so the installed test asks
      // about that one.
      std::optional<std::string> effective = r.model;
      if (!r.model)
        if (const auto* pick = desk.get<DefaultsOps>().state().table.slot(r.slot))
          effective = pick->recommend_run_id;
      desk.get<DefaultsOps>().apply_write(r.slot, r.model, ops.model_installed(effective));
      WriteState& s = ops.edit();
      s.slot_notes.erase(r.slot);
      // The user may have picked another model while this one was being written. If A was written
      // and B now waits, B stays pending; only a waiting choice equal to the written model is
      // done.
      if (const auto it = s.slot_pending.find(r.slot);
          r.model && it != s.slot_pending.end() && it->second == *r.model)
        s.slot_pending.erase(it);
    }
    SelectionOps& sel = desk.get<SelectionOps>();
    sel.recompute_ready_count();
    sel.resolve_loaded_model();
    desk.notify();
    desk.get<DefaultsOps>().refresh();
    ops.flush_pending_skipping(skip);
  };
  run_in_background(
      &d_,
      [writes = std::move(writes)] {
        std::vector<SlotResult> results;
        // Each slot gets its own call and result, so one failure neither stops the later writes
        // nor hides the earlier ones.
        for (const auto& [slot, model] : writes) {
          auto written = serve::engine::set_engine_default_model(slot, model);
          results.push_back(
              {slot, model, written ? std::nullopt : std::optional(written.error().to_text())});
        }
        return results;
      },
      settle,
      on_failure([settle, failed = std::move(failed)](Desktop& desk, const i18n::Message& why) {
        // The captured list is const inside this handler, so the error text is filled into a copy.
        auto results = failed;
        for (auto& r : results) r.error = why.to_text();
        settle(desk, std::move(results));
      }));
}

void WriteOps::flush_pending_skipping(
    const std::vector<std::pair<std::string, std::string>>& skip) {
  auto ready =
      data::write_slots::ready_pending(s_.slot_pending, d_.get<CatalogOps>().state().installed_ids);
  // Matches slot and model together: a different model chosen for a failed slot meanwhile is still
  // written.
  std::erase_if(ready, [&](const auto& p) { return std::ranges::find(skip, p) != skip.end(); });
  // Ends the chain of settle, flush and new batch once nothing is left to write.
  if (ready.empty()) return;
  std::vector<SlotWrite> writes;
  for (auto& [slot, model] : ready) writes.emplace_back(std::move(slot), std::move(model));
  // Refused silently while busy. Nothing is lost, because the choices stay in slot_pending until
  // settle sees them written, and a later flush finds them again.
  write_slot_defaults(std::move(writes), false);
}

void WriteOps::choose_tts_default(const std::string& model) {
  const auto& table = d_.get<DefaultsOps>().state().table;
  const auto slot = table.ability_slots.find(std::string_view("tts"));
  // Without a slot for speech synthesis in the table there is nothing to write to, so the choice
  // has no effect.
  if (slot == table.ability_slots.end()) return;
  write_slot_defaults({{slot->second, model}}, true);
}

// Ends in one of three ways: a model that cannot run leaves a note with the reason, an installed
// one is written now, and any other waits in slot_pending for its download.
void WriteOps::choose_slot_model(const std::string& slot, const std::string& model) {
  {
    WriteState& s = edit();
    s.slot_picker.reset();
    s.slot_group.reset();
    s.slot_notes.erase(slot);
  }
  if (auto reason =
          data::unavailable::unrunnable_reason(d_.get<CatalogOps>().state().models, model)) {
    edit().slot_notes[slot] = std::move(*reason);
    return;
  }
  if (d_.get<CatalogOps>().state().installed_ids.contains(model)) {
    // This choice replaces an earlier waiting one, which a later flush would otherwise write over
    // it.
    edit().slot_pending.erase(slot);
    const auto* pick = d_.get<DefaultsOps>().state().table.slot(slot);
    // The slot already runs this model, so no engine call is made.
    if (pick && pick->run_id == model) return;
    write_slot_defaults({{slot, model}}, true);
    return;
  }
  edit().slot_pending[slot] = model;
}

void WriteOps::reset_slot(const std::string& slot) {
  {
    WriteState& s = edit();
    s.slot_picker.reset();
    s.slot_group.reset();
    s.slot_notes.erase(slot);
    // Without this, a model whose download ends later would be flushed into the slot and undo the
    // reset.
    s.slot_pending.erase(slot);
  }
  write_slot_defaults({{slot, std::nullopt}}, true);
}

// One picker is open at a time: the same slot closes it, another slot takes it over, and an open
// group closes in both cases.
void WriteOps::toggle_slot_picker(const std::string& slot) {
  WriteState& s = edit();
  s.slot_group.reset();
  if (s.slot_picker == slot)
    s.slot_picker.reset();
  else
    s.slot_picker = slot;
}

void WriteOps::toggle_slot_group(const std::string& key) {
  WriteState& s = edit();
  if (s.slot_group == key)
    s.slot_group.reset();
  else
    s.slot_group = key;
}

void WriteOps::toggle_slots_open() {
  WriteState& s = edit();
  s.slots_open = !s.slots_open;
  // Folding the section also closes its picker and group, so neither is still open when it unfolds
  // again.
  if (!s.slots_open) {
    s.slot_picker.reset();
    s.slot_group.reset();
  }
}

}  // namespace vestral_desktop::app
