/*
 * Runs the import panel: scans for model files, keeps the selection, and imports a batch one file
 * at a time. A batch travels by value from step to poll to job end and back to the next step until
 * its paths run out or a job fails. The busy flag keeps a second scan, dismissal, dialog or batch
 * from starting, and two generation counters let late background results be recognised. A cancel
 * must bump the batch generation before it stops the job, and must drop the busy flag before it
 * scans again.
 */
#include "app/import/ops.h"

#include <QTimer>
#include <algorithm>
#include <set>
#include <system_error>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/core/file_pick.h"
#include "app/defaults/ops.h"
#include "app/engine/ops.h"
#include "app/import/rules.h"
#include "app/models/ops.h"
#include "serve/download_events.h"
#include "support/text.h"
#include "texts/i18n.h"

namespace vestral_desktop::app {

namespace {

// The delay starts once the previous log read has been handled, so the real interval is somewhat
// longer.
constexpr int POLL_MS = 500;

// The error_code overload keeps a missing or undeletable log from throwing; the failure is
// ignored.
void remove_log(const std::filesystem::path& log) {
  std::error_code ec;
  std::filesystem::remove(log, ec);
}

}  // namespace

void ImportOps::toggle_panel() {
  ImportState& s = edit();
  s.open = !s.open;
  s.done.reset();
  if (!s.open) {
    // Remembers what the user had in view, so the next opening can tell a seen error from a new
    // one.
    s.error_shown = s.error;
    return;
  }
  // Opening clears the error the panel showed last time; one that came while it was closed (a
  // batch or a scan failing meanwhile) stays until the user has seen it.
  if (!s.busy && s.error && s.error == s.error_shown) s.error.reset();
  s.error_shown.reset();
  d_.get<ModelsOps>().dismiss_model_popup();
  if (d_.get<ModelsOps>().state().imported_cap_picker)
    d_.get<ModelsOps>().toggle_imported_cap_picker(
        *d_.get<ModelsOps>().state().imported_cap_picker);
}

void ImportOps::toggle_delete_source() {
  ImportState& s = edit();
  s.delete_source = !s.delete_source;
  // The move question makes no sense once sources are to be kept, so it is withdrawn with the
  // option.
  if (!s.delete_source) s.move_confirm = false;
}

// Clears the error on starting, so a caller that wants to show one must set it afterwards or not
// scan. A failed scan leaves the earlier candidates and selection as they were.
void ImportOps::scan_by(bool by_user) {
  if (s_.busy) return;
  ImportState& s = edit();
  s.busy = true;
  s.scanning = true;
  s.error.reset();
  const auto gen = s.scan_gen.bump();
  run_in_background(
      &d_, [] { return serve::finetune::import_scan(); },
      [by_user, gen](
          Desktop& d,
          std::expected<std::vector<serve::finetune::ImportCandidate>, i18n::Message> result) {
        ImportOps& self = d.get<ImportOps>();
        // A newer scan (after a cancel) owns the busy flags now; this older result is dropped.
        if (!self.state().scan_gen.is(gen)) return;
        ImportState& st = self.edit();
        st.busy = false;
        st.scanning = false;
        if (!result) {
          st.error = result.error();
          return;
        }
        if (by_user) st.scanned = true;
        // The selection survives a rescan only where its path is still offered and selectable.
        // This runs before the result is moved into the state, since the loop reads it.
        std::set<std::string> keep;
        for (const auto& c : *result)
          if (import::selectable(c) && st.selected.contains(c.ggufPath)) keep.insert(c.ggufPath);
        st.selected = std::move(keep);
        st.candidates = std::move(*result);
        if (st.selected.empty()) st.move_confirm = false;
      });
}

void ImportOps::auto_scan() {
  if (s_.auto_scanned || s_.busy) return;
  // Set before the scan, so a failed one is not repeated on the next visit; a visit while busy
  // returns earlier and leaves the chance for later.
  edit().auto_scanned = true;
  scan_by(false);
}

void ImportOps::toggle_select(const std::string& path) {
  ImportState& s = edit();
  // Removing comes first and needs no candidate, so a path can be deselected even after it has
  // left the list. Adding requires a selectable candidate, which may be an ignored one.
  if (s.selected.erase(path)) {
    if (s.selected.empty()) s.move_confirm = false;
    return;
  }
  const bool ok = std::any_of(s.candidates.begin(), s.candidates.end(), [&](const auto& c) {
    return c.ggufPath == path && import::selectable(c);
  });
  if (ok) s.selected.insert(path);
}

std::vector<std::string> ImportOps::selected_valid() const { return import::selected_valid(s_); }

// The candidates change only after the engine call succeeds, so a failure leaves the list as it
// was. Restoring does not reselect what dismissing had deselected.
void ImportOps::set_ignored(std::vector<std::string> paths, bool ignored) {
  if (s_.busy || paths.empty()) return;
  ImportState& s = edit();
  s.busy = true;
  s.error.reset();
  run_in_background(
      &d_, [paths, ignored] { return serve::finetune::import_ignore(paths, !ignored); },
      [paths, ignored](Desktop& d, std::expected<void, i18n::Message> result) {
        ImportState& st = d.get<ImportOps>().edit();
        st.busy = false;
        if (!result) {
          st.error = result.error();
          return;
        }
        const std::set<std::string> set(paths.begin(), paths.end());
        for (auto& c : st.candidates)
          if (set.contains(c.ggufPath)) c.ignored = ignored;
        if (!ignored) return;
        for (const auto& p : paths) st.selected.erase(p);
        if (st.selected.empty()) st.move_confirm = false;
      });
}

void ImportOps::ignore_all_pending() {
  std::vector<std::string> paths;
  for (const auto& c : s_.candidates)
    if (import::pending(c)) paths.push_back(c.ggufPath);
  set_ignored(std::move(paths), true);
}

// With source deletion on, this only raises the question; confirm_move starts the batch.
void ImportOps::selected_now() {
  if (s_.busy) return;
  auto paths = selected_valid();
  if (paths.empty()) return;
  if (s_.delete_source) {
    edit().move_confirm = true;
    return;
  }
  import_do(std::move(paths), false);
}

void ImportOps::confirm_move() {
  if (s_.busy || !s_.move_confirm) return;
  // Computed again at the moment of confirming, because the candidates or the selection may have
  // changed since the question was raised.
  auto paths = selected_valid();
  edit().move_confirm = false;
  if (!paths.empty()) import_do(std::move(paths), true);
}

// Both the selection and the file dialog start their batches here. The bumped generation makes
// callbacks of an earlier batch fail the current() test.
void ImportOps::import_do(std::vector<std::string> paths, bool move) {
  if (s_.busy || paths.empty()) return;
  ImportState& s = edit();
  s.busy = true;
  s.error.reset();
  s.done.reset();
  s.progress.reset();
  Batch batch{std::move(paths), move, s.gen.bump(), 0, {}};
  run_step(std::move(batch));
}

void ImportOps::pick_files() {
  if (s_.busy) return;
  ImportState& s = edit();
  // Held while the dialog is open, so no scan or batch starts behind it. The generation is noted
  // without a bump; a cancel meanwhile makes the answer stale.
  s.busy = true;
  s.error.reset();
  s.done.reset();
  const auto gen = s.gen.value;
  file_pick::pick_files(&d_, "app.dialog.import_models",
                        [this, gen](file_pick::Paths paths) { picked(paths, gen); });
}

void ImportOps::picked(const std::vector<std::filesystem::path>& paths,
                       unsigned long long gen_at_open) {
  // A stale answer leaves the busy flag alone: the cancel already dropped it, and it may now
  // belong to the scan that the cancel started.
  if (!s_.gen.is(gen_at_open)) {
    edit().error = i18n::Message::tr("models.import.pick_stale");
    return;
  }
  // Must be dropped before import_do, which does nothing while busy.
  edit().busy = false;
  if (paths.empty()) return;
  std::string bad;
  // One path that is not UTF-8 refuses the whole pick, and the message names each such file.
  for (const auto& p : paths) {
    if (dessaro_core::text::valid_utf8(p.native())) continue;
    if (!bad.empty()) bad += "\u3001";
    bad += file_pick::lossy_text(p);
  }
  if (!bad.empty()) {
    edit().error = i18n::Message::trf("models.import.bad_path", {{"files", bad}});
    return;
  }
  std::set<std::filesystem::path> seen;
  std::vector<std::string> unique;
  for (const auto& p : paths) {
    std::error_code ec;
    // Two spellings of one file, such as a link and its target, share a canonical key and are
    // imported once, under the first spelling picked. Where no canonical path can be had, the path
    // as given is the key.
    auto key = std::filesystem::canonical(p, ec);
    if (ec) key = p;
    if (seen.insert(key).second) unique.push_back(p.string());
  }
  import_do(std::move(unique), false);
}

// Starts the file at the batch's index, or ends the batch once the index has passed the last one.
void ImportOps::run_step(Batch batch) {
  if (batch.index >= batch.paths.size()) return end_batch(std::move(batch), std::nullopt);
  {
    ImportState& s = edit();
    // Shown counting from one: index 0 of three files gives 1 and 3.
    s.step = std::pair{batch.index + 1, batch.paths.size()};
    s.progress.reset();
    s.copying = false;
  }
  const std::string path = batch.paths[batch.index];
  const bool move = batch.move;
  const auto gen = batch.gen;
  // The success handler takes the batch itself, so the failure handler needs its own copy to end
  // it.
  Batch failed = batch;
  run_in_background(
      &d_, [path, move, gen] { return serve::finetune::import_add_spawn(path, move, gen); },
      [batch = std::move(batch)](
          Desktop& d, std::expected<serve::jobs::JobWithLog, std::error_code> started) mutable {
        ImportOps& self = d.get<ImportOps>();
        if (!self.current(batch.gen)) {
          // The batch was cancelled while its job was starting. The child never reached the slot,
          // so the cancel could not stop it; it is killed, reaped and its log removed here.
          if (started) {
            started->child.kill();
            (void)started->child.wait();
            remove_log(started->log);
          }
          return;
        }
        if (!started)
          return self.end_batch(std::move(batch),
                                i18n::Message::verbatim(started.error().message()));
        // Read before the child is moved into the slot.
        const pid_t pid = started->child.pid();
        self.slot.put(std::move(started->child));
        self.edit().log = started->log;
        self.follow_ = std::make_shared<download_events::Follow>(started->log);
        self.poll(std::move(batch), pid, 0);
      },
      on_failure([failed = std::move(failed)](Desktop& d, const i18n::Message& why) mutable {
        ImportOps& self = d.get<ImportOps>();
        if (self.current(failed.gen)) self.end_batch(std::move(failed), why);
      }));
}

// Looks at the job once after the delay and arms itself again only after the log read, so polls of
// a batch do not overlap. An empty slot ends the chain.
void ImportOps::poll(Batch batch, pid_t pid, int silent_ticks) {
  QTimer::singleShot(POLL_MS, &d_, [this, batch = std::move(batch), pid, silent_ticks]() mutable {
    const auto gen = batch.gen;
    if (!current(gen) || !s_.log) return;
    switch (slot.poll()) {
      case JobSlot::Poll::Empty:
        return;
      case JobSlot::Poll::Succeeded:
        return job_ended(std::move(batch), pid, std::nullopt);
      case JobSlot::Poll::Failed: {
        // Copied because the error text is read from the file in the background; job_ended deletes
        // the log only after that.
        const auto log = *s_.log;
        run_in_background(
            &d_,
            [log] {
              const auto text = download_events::error_from_file(log);
              return text ? i18n::Message::verbatim(*text) : i18n::Message::tr("models.import.err");
            },
            [batch = std::move(batch), pid](Desktop& d, i18n::Message error) mutable {
              d.get<ImportOps>().job_ended(std::move(batch), pid, std::move(error));
            },
            [gen](const Desktop& d) { return d.get<ImportOps>().current(gen); });
        return;
      }
      case JobSlot::Poll::Running:
        break;
    }
    if (!follow_ || follow_->path() != *s_.log)
      follow_ = std::make_shared<download_events::Follow>(*s_.log);
    Batch again = batch;
    // The shared pointer keeps the follower alive through the read even if job_ended resets the
    // member meanwhile.
    run_in_background(
        &d_, [follow = follow_] { return follow->read(); },
        [batch = std::move(batch), pid, silent_ticks](Desktop& d,
                                                      download_events::DownloadView view) mutable {
          ImportOps& self = d.get<ImportOps>();
          const auto pct = [](const auto& p) { return p ? std::optional(p->first) : std::nullopt; };
          // Only the percentage and the copying flag count as a change; a new speed alone does
          // not.
          const bool changed =
              pct(view.progress) != pct(self.s_.progress) || view.copying != self.s_.copying;
          // Without a change the first three polls write the state quietly and the fourth goes
          // through edit(), so a changing speed still shows about every two seconds.
          const bool redraw = changed || silent_ticks >= 3;
          ImportState& s = redraw ? self.edit() : self.s_;
          s.progress = view.progress;
          s.copying = view.copying;
          self.poll(std::move(batch), pid, redraw ? 0 : silent_ticks + 1);
        },
        // A log that could not be read this time leaves the import running: its end comes from
        // the job's exit, and the next tick reads the log again.
        on_failure([again = std::move(again), pid, silent_ticks](Desktop& d,
                                                                 const i18n::Message&) mutable {
          d.get<ImportOps>().poll(std::move(again), pid, silent_ticks + 1);
        }),
        [gen](const Desktop& d) { return d.get<ImportOps>().current(gen); });
  });
}

void ImportOps::job_ended(Batch batch, pid_t pid, std::optional<i18n::Message> error) {
  // The cleanup comes before the generation test, and the log field is emptied as its file is
  // removed.
  slot.kill_if(pid);
  follow_.reset();
  if (auto log = std::exchange(s_.log, std::nullopt)) remove_log(*log);
  if (!current(batch.gen)) return;
  if (error) return end_batch(std::move(batch), std::move(error));
  // Recorded before the index moves on, while it still points at the file that ended.
  batch.done.push_back(batch.paths[batch.index]);
  ++batch.index;
  run_step(std::move(batch));
}

// Files finished before a failure still count: if the second of three fails, the first is marked
// imported and the third is not started.
void ImportOps::end_batch(Batch batch, std::optional<i18n::Message> error) {
  if (!current(batch.gen)) return;
  {
    ImportState& s = edit();
    s.busy = false;
    s.step.reset();
    s.progress.reset();
    s.copying = false;
  }
  apply_imported(batch.done);
  if (!error) {
    edit().done = batch.done.size();
    d_.get<CatalogOps>().refresh();
    imported_refresh_models();
    // Needs the busy flag dropped above. The failure branch does not scan, because scan_by would
    // clear the error set there.
    scan_by(true);
    return;
  }
  edit().error = std::move(error);
  if (!batch.done.empty()) {
    d_.get<CatalogOps>().refresh();
    imported_refresh_models();
  }
}

// Updates the list at once, without waiting for a scan. Picked files that match no candidate
// change nothing here.
void ImportOps::apply_imported(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  ImportState& s = edit();
  const std::set<std::string> set(paths.begin(), paths.end());
  for (const auto& p : paths) s.selected.erase(p);
  for (auto& c : s.candidates) {
    if (!set.contains(c.ggufPath)) continue;
    c.alreadyImported = true;
    c.ignored = false;
  }
  if (s.selected.empty()) s.move_confirm = false;
}

void ImportOps::cancel_import() {
  {
    ImportState& s = edit();
    // Comes before the kill, so a start or poll still under way finds its generation out of date
    // and does not continue the batch.
    s.gen.bump();
    s.busy = false;
    s.scanning = false;
    s.step.reset();
    s.progress.reset();
    s.copying = false;
    s.move_confirm = false;
  }
  slot.kill_and_reap();
  if (auto log = std::exchange(s_.log, std::nullopt)) remove_log(*log);
  imported_refresh_models();
  // The cancelled batch's record of finished files is dropped with it; this scan and the model
  // refresh above pick them up from the engine. It also bumps the scan generation, so an older
  // scan's result is ignored.
  scan_by(true);
}

void ImportOps::imported_refresh_models() {
  run_in_background(
      &d_, [] { return serve::finetune::imported_models(); },
      [](Desktop& d, std::optional<std::vector<serve::finetune::ImportedModel>> list) {
        // An engine that cannot be asked keeps the last good list: imported models must not
        // vanish from the lists and the selection because of one failed read.
        if (!list) return;
        d.get<ImportOps>().edit().imported = std::move(*list);
        d.get<EngineOps>().refresh();
        d.get<DefaultsOps>().refresh();
      });
}

// Stops the job as a cancel does, but starts no refresh or scan and writes the state without
// edit().
void ImportOps::end_run() {
  s_.gen.bump();
  slot.kill_and_reap();
  if (auto log = std::exchange(s_.log, std::nullopt)) remove_log(*log);
}

}  // namespace vestral_desktop::app
