/*
 * Runs a batch transcription as a child process and keeps the page's state in step with its log.
 * start collects the options and launches the job in the background; launched then begins a chain
 * of ticks, one second apart, each of which checks the process, reads the log and hands the result
 * to ticked. The process sits in a job slot shared with the background work, while a Poll made for
 * each run carries its log position and generation. Callbacks compare that generation with the
 * state's, so a late one does not report its result into a newer run.
 */
#include "app/asr_batch/ops.h"

#include <QFile>
#include <QPointer>
#include <QTimer>

#include "app/asr/ops.h"
#include "app/asr/rules.h"
#include "app/asr_batch/rules.h"
#include "app/catalog/ops.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/selection/ops.h"
#include "app/settings/ops.h"
#include "serve/batch_calls.h"
#include "serve/gen_jobs.h"
#include "serve/stderr_clean.h"
#include "texts/i18n.h"
#include "ui/paths_dialog.h"

namespace vestral_desktop::app {

namespace fs = std::filesystem;
namespace ev = serve::batch_events;

namespace asr_batch {

// The job's poll state; moved into each background read and back.
struct Poll {
  ev::LogTail tail;
  // Advanced by tick through next_stop_count; force_kill decides from it when asking has gone on
  // long enough.
  uint32_t stop_count = 0;
  fs::path log;
  uint64_t gen = 0;
  bool done = false;  // the loop has ended
};

// Returns 2 while there is nothing to reap, 1 when the job ended successfully, and 0 when it
// failed or was killed here. Callers treat anything but 2 as finished. `force` matters only for a
// job still running.
int reap(JobSlot& slot, bool force) {
  switch (slot.poll()) {
    case JobSlot::Poll::Empty:
      return 2;
    case JobSlot::Poll::Running:
      if (!force) return 2;
      slot.kill_and_reap();
      return 0;
    case JobSlot::Poll::Succeeded:
      slot.take();
      return 1;
    case JobSlot::Poll::Failed:
      // Already reaped, or its status could not be read: kill_and_reap covers both.
      slot.kill_and_reap();
      return 0;
  }
  return 0;
}

void signal_stop(JobSlot& slot) { slot.terminate(); }

namespace {

// The client's own dialog: the platform's open dialogs and the desktop's file chooser take
// either files or one folder, and a batch takes both, several at once.
void pick_files_and_folders(Desktop* d, std::function<void(std::vector<fs::path>)> done,
                            std::function<void()> closed) {
  // Becomes null when the Desktop is destroyed, so a dialog that outlives it calls nothing.
  QPointer<Desktop> weak(d);
  const auto text = [](std::string_view key) { return QString::fromUtf8(i18n::tr(key)); };
  auto* dialog = new ui::PathsDialog(text("cap.batch.title"), text("cap.batch.hint"),
                                     [weak, done = std::move(done)](const QStringList& chosen) {
                                       if (weak.isNull()) return;
                                       std::vector<fs::path> paths;
                                       for (const QString& p : chosen)
                                         paths.emplace_back(QFile::encodeName(p).toStdString());
                                       done(std::move(paths));
                                     });
  dialog->setObjectName(QStringLiteral("batch-pick-dialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The dialog deletes itself on closing, so this runs after a choice as well as after a cancel.
  QObject::connect(dialog, &QObject::destroyed, d, [weak, closed = std::move(closed)] {
    if (!weak.isNull()) closed();
  });
  dialog->open();
}

}  // namespace

}  // namespace asr_batch

// Kills at once, without the grace period end_run gives. Background work may hold its own
// reference to the slot, so releasing slot_ alone would not be sure to end the process.
AsrBatchOps::~AsrBatchOps() { slot_->kill_and_reap(); }

void AsrBatchOps::end_run() {
  // Like the stop button, closing asks the engine to stop, so the transcript it is writing is not
  // cut off; one that does not end in time is killed. Either way it is reaped before its files go.
  slot_->end_within(CLOSE_GRACE);
  if (current_) serve::jobs_gen::remove_round_files(current_->log);
}

void AsrBatchOps::pick() {
  if (d_.get<AsrOps>().holds_batch() || s_.running || s_.picking) return;
  // Set for as long as the dialog is open, so a second call returns early instead of opening
  // another one.
  edit().picking = true;
  QPointer<Desktop> weak(&d_);
  asr_batch::pick_files_and_folders(
      &d_,
      [weak](std::vector<fs::path> paths) {
        if (weak.isNull()) return;
        weak->get<AsrBatchOps>().edit().picking = false;
        weak->get<AsrBatchOps>().start(std::move(paths));
      },
      [weak] {
        // After a choice the flag is already cleared, so this edits the state only when the dialog
        // was closed without one.
        if (!weak.isNull() && weak->get<AsrBatchOps>().state().picking)
          weak->get<AsrBatchOps>().edit().picking = false;
      });
}

void AsrBatchOps::start(std::vector<fs::path> paths) {
  // Checked again although pick has done so: a run may have begun while the dialog was open, and
  // drop comes here directly.
  if (paths.empty() || d_.get<AsrOps>().holds_batch() || s_.running) return;
  if (!d_.get<SelectionOps>().ensure_model_or_prompt(data::domain::Domain::asr)) return;
  serve::batch::Request req;
  req.paths = std::move(paths);
  req.model = d_.get<AsrOps>().capability_model();
  const auto& catalog = d_.get<CatalogOps>().state();
  // Every model is reported as installed, and the aligner field of the result is not passed on to
  // the request.
  const auto opts = asr::run_options(catalog.models, d_.get<SettingsOps>().state().record,
                                     req.model, [](const std::string&) { return true; });
  req.speakers = opts.want_diar;
  req.words = opts.want_words;
  req.hotwords = opts.context;

  AsrBatchState& s = edit();
  s.view = {};
  s.launch_error.reset();
  s.out.reset();
  s.running = true;
  s.stopping = false;
  // The new generation makes callbacks of earlier runs stale; the request and the Poll carry the
  // same number.
  req.gen = ++s.gen;

  auto poll = std::make_shared<asr_batch::Poll>();
  poll->gen = req.gen;
  current_ = poll;
  run_in_background(
      &d_,
      [req, slot = slot_, poll]() -> std::pair<bool, std::string> {
        auto job = serve::batch::launch(req);
        if (!job) return {false, job.error()};
        // Log path and child are both stored before launched schedules the first tick, so no tick
        // sees a Poll without its log. The string returned is the output folder on success and the
        // error text on failure.
        poll->log = job->log;
        slot->put(std::move(job->child));
        return {true, job->out_dir.native()};
      },
      [poll](Desktop& d, std::pair<bool, std::string> r) {
        d.get<AsrBatchOps>().launched(poll, r.first, std::move(r.second));
      },
      on_failure([poll](Desktop& d, const i18n::Message& why) {
        d.get<AsrBatchOps>().launched(poll, false, why.to_text());
      }));
}

void AsrBatchOps::launched(const std::shared_ptr<asr_batch::Poll>& poll, bool ok,
                           std::string result) {
  if (!ok) {
    poll->done = true;
    // A launch that fails after a newer run has begun must not clear that run's flags.
    if (s_.gen != poll->gen) return;
    AsrBatchState& s = edit();
    s.running = false;
    s.stopping = false;
    s.launch_error = i18n::Message::verbatim(std::move(result));
    return;
  }
  edit().out = fs::path(std::move(result));
  // A stop pressed while the job was launching reaches it now.
  if (s_.stopping) send_stop();
  schedule_tick(poll);
}

uint32_t AsrBatchOps::stop_ticks() const { return current_ ? current_->stop_count : 0; }

// A single shot, not a repeating timer: the next tick is scheduled only once the last one's result
// is in. Two background reads of one run therefore never overlap, which matters because they use
// the Poll without a lock.
void AsrBatchOps::schedule_tick(const std::shared_ptr<asr_batch::Poll>& poll) {
  QPointer<Desktop> weak(&d_);
  QTimer::singleShot(1000, &d_, [weak, poll] {
    if (!weak.isNull()) weak->get<AsrBatchOps>().tick(poll);
  });
}

void AsrBatchOps::tick(const std::shared_ptr<asr_batch::Poll>& poll) {
  const bool stop_requested = s_.stopping;
  poll->stop_count = asr_batch::next_stop_count(poll->stop_count, stop_requested);
  const bool force = asr_batch::force_kill(poll->stop_count);
  run_in_background(
      &d_,
      [slot = slot_, poll, force] {
        // The order counts. The process is checked first, so once it has ended the read that
        // follows sees the complete log and is told it is the last; only then are the files
        // removed.
        const int reaped = asr_batch::reap(*slot, force);
        const bool finished = reaped != 2;
        const bool consumed = poll->tail.read(poll->log, finished);
        if (finished) serve::jobs_gen::remove_round_files(poll->log);
        return std::pair<int, bool>(reaped, consumed);
      },
      [poll](Desktop& d, std::pair<int, bool> r) {
        d.get<AsrBatchOps>().ticked(poll, r.first, r.second);
      },
      // The job goes on and is looked at again on the next tick; the page says what failed.
      on_failure([poll](Desktop& d, const i18n::Message& why) {
        AsrBatchOps& ops = d.get<AsrBatchOps>();
        // A stale run stops polling here, since nothing schedules its next tick.
        if (ops.state().gen != poll->gen) return;
        ops.edit().launch_error = why;
        ops.schedule_tick(poll);
      }));
}

void AsrBatchOps::ticked(const std::shared_ptr<asr_batch::Poll>& poll, int reaped, bool consumed) {
  const bool finished = reaped != 2;
  const bool stop_requested = s_.stopping;
  auto& view = poll->tail.view;
  // A job ended by a stop before it wrote a summary cannot report its own end, so the view is
  // marked stopped and its running entries are closed here.
  if (finished && stop_requested && !view.summary) {
    view.stopped = true;
    view.cut_running();
  }
  std::optional<i18n::Message> fallback;
  // An error is made up from the log text only when the job failed unasked and left neither a
  // summary nor an error of its own.
  if (reaped == 0 && !stop_requested && !view.summary && !view.error) {
    const auto line = serve::engine::clean_stderr_error(poll->tail.text);
    fallback = line ? i18n::Message::verbatim(*line) : i18n::Message::tr("cap.batch.err_unknown");
  }
  if (s_.gen != poll->gen) {
    poll->done = true;
    return;
  }
  // Ticks that read nothing new leave the state untouched. The last tick copies the view in any
  // case, because the stop handling above may have changed it.
  if (finished || consumed) {
    AsrBatchState& s = edit();
    s.view = view;
    if (fallback) s.launch_error = std::move(fallback);
  }
  if (finished) {
    AsrBatchState& s = edit();
    s.running = false;
    s.stopping = false;
    poll->done = true;
    return;
  }
  schedule_tick(poll);
}

// Only asks: `running` stays set until ticked sees the process end. A second press does nothing.
// While the job is still launching the slot may be empty, so launched sends the request again.
void AsrBatchOps::stop() {
  if (!s_.running || s_.stopping) return;
  edit().stopping = true;
  send_stop();
}

void AsrBatchOps::send_stop() {
  run_in_background(
      &d_,
      [slot = slot_] {
        asr_batch::signal_stop(*slot);
        return true;
      },
      [](Desktop&, bool) {},
      // The stop stays asked: each tick sends it again and ends in a kill.
      on_failure([](Desktop&, const i18n::Message&) {}));
}

// Clears the shown result of a finished batch, including the remembered output folder; nothing on
// disk is removed.
void AsrBatchOps::close() {
  if (s_.running) return;
  AsrBatchState& s = edit();
  s.view = {};
  s.launch_error.reset();
  s.out.reset();
  s.stopping = false;
}

void AsrBatchOps::drop(std::vector<fs::path> paths) {
  // With the error_code overload a path that cannot be examined counts as no folder instead of
  // throwing.
  const auto action = asr_batch::drop_action(paths, [](const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
  });
  switch (action) {
    case asr_batch::DropAction::Nothing:
      return;
    case asr_batch::DropAction::Batch:
      start(std::move(paths));
      return;
    case asr_batch::DropAction::SingleFile:
      // A finished batch's result is cleared before the single file is handed over; a running
      // batch keeps its view.
      if (!s_.running) close();
      d_.get<AsrOps>().transcribe_file(paths[0]);
      return;
  }
}

}  // namespace vestral_desktop::app
