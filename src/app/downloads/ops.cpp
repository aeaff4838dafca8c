/*
 * Carries one model download from a button press to an installed model or a banner, and runs model
 * removals beside it. A start passes the id checks, takes a new generation and goes through
 * preflight or straight to start_job; the spawned child then sits in the slot while poll re-arms
 * itself each second, until finish reads how the job ended. Engine calls and log reads run in the
 * background, and their callbacks change the state. A cancel or a newer start can come in between,
 * so late download results are told apart by the generation their job carries.
 */
#include "app/downloads/ops.h"

#include <QTimer>
#include <system_error>
#include <variant>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/downloads/rules.h"
#include "app/engine/ops.h"
#include "app/import/ops.h"
#include "app/model_params/ops.h"
#include "app/models/ops.h"
#include "app/notice/ops.h"
#include "app/selection/ops.h"
#include "app/selfcheck/ops.h"
#include "app/write/ops.h"
#include "data/unavailable.h"
#include "serve/download_events.h"
#include "serve/download_jobs.h"
#include "serve/jobs.h"
#include "serve/notice.h"
#include "serve/runners.h"
#include "texts/i18n.h"

namespace vestral_desktop::app {

namespace {

constexpr int POLL_MS = 1000;

// Cleanup only: with the error_code overload a failed delete does not throw, and a log that is
// already gone, as after a cancel, does no harm.
void remove_log(const std::filesystem::path& log) {
  std::error_code ec;
  std::filesystem::remove(log, ec);
}

bool reads_notice(const nlohmann::json& reply) { return notice::parse_terms(reply).has_value(); }

// What a failed job leaves: the terms to ask for again, or the message to show.
struct JobEnd {
  std::optional<notice::NoticeText> notice;
  std::optional<i18n::Message> error;
};
// A job whose end could not be read did not bring the model as far as the client can tell.
JobEnd task_failure(std::type_identity<JobEnd>, i18n::Message why) {
  // The tag argument carries no data and only selects the overload for JobEnd. The result has an
  // error and no notice, so finish takes its error branch.
  return {.notice = std::nullopt, .error = std::move(why)};
}

// `fallback`: the words when the log names no error of its own.
JobEnd read_failure(const std::filesystem::path& log, const char* fallback) {
  JobEnd end;
  // Terms are looked for before any error text. Terms that already count as covered become an
  // error instead of a prompt, so the user is not sent round the same question again.
  if (auto n = notice::from_log_file(log)) {
    if (notice::covered(*n)) {
      end.error = i18n::Message::tr("models.notice.still_required");
      return end;
    }
    // The error below is filled in as well; finish looks at the notice first, so the prompt wins
    // over the message.
    end.notice = std::move(n);
  }
  const auto text = download_events::error_from_file(log);
  end.error = text ? i18n::Message::verbatim(*text) : i18n::Message::tr(fallback);
  return end;
}

// How an ended job went: a job that exited well but never reported its result did not bring the
// model, and counts as a failure with whatever the log says.
JobEnd read_end(const std::filesystem::path& log, bool failed) {
  if (failed) return read_failure(log, "models.dl_failed");
  // An empty JobEnd, with neither notice nor error, is what finish takes as success.
  if (download_events::has_result_file(log)) return {};
  return read_failure(log, "models.dl_unfinished");
}

}  // namespace

// A call while a download runs is ignored. A refused id leaves through fail before the generation
// is raised, so no job exists for it; only a start that passes both checks clears the old warning
// and progress.
void DownloadsOps::download_model_inner(const std::string& id, bool skip_preflight, bool confirmed,
                                        const std::optional<std::string>& volume) {
  if (s_.downloading) return;
  if (!downloads::is_safe_model_id(id)) return fail(id, i18n::Message::tr("models.dl_failed"));
  if (auto reason = data::unavailable::unrunnable_reason(d_.get<CatalogOps>().state().models, id))
    return fail(id, i18n::Message::verbatim(std::move(*reason)));
  d_.get<SelfCheckOps>().close();
  const auto& prompt = d_.get<NoticeOps>().state().prompt;
  // open_notice leaves the prompt's generation unset, so this withdraws a prompt left by an
  // earlier download, while one that carries a generation stays open.
  if (prompt && !prompt->generation) d_.get<NoticeOps>().cancel();
  DownloadsState& s = edit();
  s.error.reset();
  s.warning.reset();
  s.progress.reset();
  s.dest.reset();
  s.verifying = false;
  s.downloading = id;
  // The job keeps the generation it was started under. After a later bump, gen.is(job.gen) fails
  // and its callbacks leave the newer download's state alone.
  Job job{id, skip_preflight, confirmed, volume, s.gen.bump()};
  if (skip_preflight) {
    start_job(std::move(job));
  } else {
    preflight(std::move(job));
  }
}

// Goes through the id checks again with the choices open_notice stored, so a job that had skipped
// the preflight skips it this time too.
void DownloadsOps::start_after_consent(const NoticePrompt& p) {
  download_model_inner(p.model, p.skip_preflight, p.confirmed, p.volume);
}

void DownloadsOps::download_anyway() {
  if (!s_.warning || s_.downloading) return;
  // A copy, because download_model_inner takes the id by reference and resets the warning that
  // holds it.
  const std::string id = s_.warning->first;
  download_model_inner(id, true, false, std::nullopt);
}

void DownloadsOps::dismiss_warning() {
  if (s_.warning) edit().warning.reset();
}

void DownloadsOps::dismiss_error() {
  if (s_.error) edit().error.reset();
}

// Clears downloading so that a new start is accepted again. It does not compare generations
// itself: a caller with a late result must have done so first.
void DownloadsOps::fail(const std::string& id, i18n::Message message) {
  DownloadsState& s = edit();
  s.downloading.reset();
  s.error = std::pair{id, std::move(message)};
}

// Ok keeps downloading set and goes on to start_job. The other answers clear it, which leaves the
// next move to a banner or dialog and lets a start from there pass the busy check in
// download_model_inner. The generation test given last covers answers that arrive after a cancel.
void DownloadsOps::preflight(Job job) {
  const auto gen = job.gen;
  // Copied before the job moves into the second lambda: argument order is unspecified.
  std::string id = job.id;
  struct Checked {
    serve::jobs::Preflight outcome;
    std::vector<serve::jobs::VolumeChoice> volumes;  // listed only for a flagship answer
  };
  run_in_background(
      &d_,
      [id = std::move(id)] {
        Checked c{serve::jobs::preflight_download(id, std::nullopt, false, notice::cli_args(),
                                                  reads_notice),
                  {}};
        if (std::holds_alternative<serve::jobs::preflight::Frontier>(c.outcome))
          c.volumes = serve::jobs::frontier_volumes();
        return c;
      },
      [job = std::move(job)](Desktop& d, Checked checked) {
        DownloadsOps& self = d.get<DownloadsOps>();
        serve::jobs::Preflight& outcome = checked.outcome;
        if (std::holds_alternative<serve::jobs::preflight::Ok>(outcome)) return self.start_job(job);
        if (auto* warn = std::get_if<serve::jobs::preflight::Warn>(&outcome)) {
          DownloadsState& s = self.edit();
          s.downloading.reset();
          s.warning = std::pair{job.id, warn->message};
          if (d.page() == nav::Page::Models) Q_EMIT d.content_to_top();
          return;
        }
        if (auto* frontier = std::get_if<serve::jobs::preflight::Frontier>(&outcome)) {
          self.edit().downloading.reset();
          d.get<ModelParamsOps>().close();
          d.get<ImportOps>().close();
          // A model missing from the catalog counts as experimental, of unknown size.
          uint64_t size = 0;
          bool experimental = true;
          for (const auto& m : d.get<CatalogOps>().state().models)
            if (m.id == job.id) {
              size = m.size_bytes;
              experimental = m.experimental;
              break;
            }
          d.get<SelfCheckOps>().open_frontier(job.id, *frontier, std::move(checked.volumes), size,
                                              experimental);
          return;
        }
        const auto& reply = std::get<serve::jobs::preflight::Notice>(outcome).reply;
        self.edit().downloading.reset();
        if (auto n = notice::parse_terms(reply)) self.open_notice(job, std::move(*n));
      },
      on_failure([id = job.id](Desktop& d, const i18n::Message& why) {
        d.get<DownloadsOps>().fail(id, why);
      }),
      [gen](const Desktop& d) { return d.get<DownloadsOps>().state().gen.is(gen); });
}

void DownloadsOps::open_notice(const Job& job, NoticeText n) {
  NoticePrompt prompt;
  prompt.model = job.id;
  prompt.notice = std::move(n);
  prompt.volume = job.volume;
  prompt.skip_preflight = job.skip_preflight;
  prompt.confirmed = job.confirmed;
  // Both callers have cleared downloading by now, so a prompt that cannot open leaves the download
  // ended with this error.
  if (!d_.get<NoticeOps>().open(std::move(prompt)))
    edit().error = std::pair{job.id, i18n::Message::tr("models.notice.another_open")};
}

// Unlike preflight, this passes no generation test to run_in_background: a child spawned for a
// cancelled download must still reach the callback, because it is not yet in the slot where
// cancel_download could kill it.
void DownloadsOps::start_job(Job job) {
  run_in_background(
      &d_,
      [job] {
        return serve::jobs::download_spawn(job.id, job.confirmed, job.volume, notice::cli_args());
      },
      [job](Desktop& d, std::expected<serve::jobs::JobWithLog, std::error_code> started) {
        DownloadsOps& self = d.get<DownloadsOps>();
        const bool current = self.state().gen.is(job.gen);
        if (!started) {
          if (!current) return;
          self.fail(job.id, i18n::Message::verbatim(started.error().message()));
          if (d.page() == nav::Page::Models) Q_EMIT d.content_to_top();
          return;
        }
        if (!current) {
          // The wait reaps the killed child so it does not stay a zombie, and the log goes last,
          // once the child can no longer write to it.
          started->child.kill();
          (void)started->child.wait();
          remove_log(started->log);
          return;
        }
        // Read before the child moves into the slot; finish uses it later to name this job's
        // process.
        const pid_t pid = started->child.pid();
        self.slot.put(std::move(started->child));
        self.edit().log = started->log;
        self.follow_ = std::make_shared<download_events::Follow>(started->log);
        self.poll(job, pid, false, 0);
      },
      on_failure([job](Desktop& d, const i18n::Message& why) {
        DownloadsOps& self = d.get<DownloadsOps>();
        if (self.state().gen.is(job.gen)) self.fail(job.id, why);
      }));
}

// Arms one tick. The next is armed only once this tick's reading has come back or failed, so
// readings of one job never overlap. The chain ends when the generation has moved on, the log is
// cleared, the slot is empty or the job has exited.
void DownloadsOps::poll(Job job, pid_t pid, bool seen, int silent_ticks) {
  QTimer::singleShot(POLL_MS, &d_, [this, job = std::move(job), pid, seen, silent_ticks] {
    if (!s_.gen.is(job.gen) || !s_.log) return;
    switch (slot.poll()) {
      case JobSlot::Poll::Empty:
        return;
      case JobSlot::Poll::Succeeded:
        return finish(job, pid, false);
      case JobSlot::Poll::Failed:
        return finish(job, pid, true);
      case JobSlot::Poll::Running:
        break;
    }
    if (!follow_ || follow_->path() != *s_.log)
      follow_ = std::make_shared<download_events::Follow>(*s_.log);
    // The work holds its own reference, so a new download can replace follow_ while an old reading
    // is still running.
    run_in_background(
        &d_, [follow = follow_] { return follow->read(); },
        [job, pid, seen, silent_ticks](Desktop& d, download_events::DownloadView view) {
          DownloadsOps& self = d.get<DownloadsOps>();
          // Decided before the new values are stored, since it compares the view with the previous
          // reading.
          const auto step = downloads::poll_step(self.s_, view, seen, silent_ticks);
          // A speed change alone is stored without a redraw; the next redraw shows it.
          DownloadsState& s = step.changed ? self.edit() : self.s_;
          s.progress = view.progress;
          s.verifying = view.verifying;
          if (step.forwards_dest) s.dest = view.dest;
          // Once a reading has shown anything, later destinations are no longer forwarded. The
          // tick count restarts at each redraw decided here and also grows on failed readings.
          const bool now_seen = seen || view.progress || view.dest || view.verifying;
          self.poll(job, pid, now_seen, step.changed ? 0 : silent_ticks + 1);
        },
        // A log that could not be read this time leaves the download running: its end is read
        // from the job's exit, and the next tick reads the log again.
        on_failure([job, pid, seen, silent_ticks](Desktop& d, const i18n::Message&) {
          d.get<DownloadsOps>().poll(job, pid, seen, silent_ticks + 1);
        }),
        [gen = job.gen](const Desktop& d) { return d.get<DownloadsOps>().state().gen.is(gen); });
  });
}

// Reached from poll after the job has exited. downloading stays set while the log is read in the
// background, so another download can start in that time only after a cancel.
void DownloadsOps::finish(const Job& job, pid_t pid, bool failed) {
  follow_.reset();
  const std::filesystem::path log = *s_.log;
  auto end_with = [this, job, pid, log](JobEnd end) {
    // Process and log are cleaned up before the generation test because they belong to this job
    // even if it was cancelled meanwhile. pid and log are copies, as the state may by now describe
    // a newer download.
    slot.kill_if(pid);
    remove_log(log);
    if (!s_.gen.is(job.gen)) return;
    DownloadsState& s = edit();
    s.downloading.reset();
    s.progress.reset();
    s.dest.reset();
    s.log.reset();
    s.verifying = false;
    // The fields are cleared first so that consent can start the download again. This path skips
    // the refreshes below, while a plain error still runs them.
    if (end.notice) return open_notice(job, std::move(*end.notice));
    if (end.error) {
      s.error = std::pair{job.id, std::move(*end.error)};
    } else {
      // Slot choices that waited for this model are written even when the installed set
      // already listed it (a re-download).
      if (!d_.get<EngineOps>().mark_installed(job.id, true))
        d_.get<WriteOps>().flush_pending_skipping({});
      d_.get<CatalogOps>().note_download(job.id);
      d_.get<SelectionOps>().clear_gate_if_ready();
    }
    d_.get<EngineOps>().refresh();
    d_.get<CatalogOps>().refresh();
  };
  run_in_background(
      &d_, [log, failed] { return read_end(log, failed); },
      [end_with](Desktop&, JobEnd end) { end_with(std::move(end)); });
}

// The generation goes up first, which makes results still on their way stale. The child is stopped
// before its log is deleted. If the spawn has not come back yet, the slot and the log are still
// empty, and start_job's callback disposes of the child instead.
void DownloadsOps::cancel_download() {
  DownloadsState& s = edit();
  s.gen.bump();
  s.downloading.reset();
  s.progress.reset();
  s.dest.reset();
  s.error.reset();
  s.warning.reset();
  s.verifying = false;
  d_.get<SelfCheckOps>().close();
  slot.kill_and_reap();
  if (auto log = std::exchange(s.log, std::nullopt)) remove_log(*log);
}

// A removal has no generation and cannot be cancelled; removing alone blocks a second one until
// the callback clears it. Engine and catalog are refreshed after a failure too.
void DownloadsOps::remove_model(const std::string& id) {
  if (s_.removing) return;
  d_.get<ModelsOps>().dismiss_model_popup();
  DownloadsState& s = edit();
  s.remove_error.reset();
  if (!downloads::is_safe_model_id(id)) {
    s.remove_error = i18n::Message::tr("models.dl_failed");
    return;
  }
  s.removing = id;
  run_in_background(
      &d_,
      [id] {
        return serve::engine::engine_run({"rm", id});
      },
      [id](Desktop& d, std::expected<std::string, i18n::Message> out) {
        DownloadsState& st = d.get<DownloadsOps>().edit();
        st.removing.reset();
        if (!out) {
          st.remove_error = out.error();
        } else {
          d.get<EngineOps>().mark_installed(id, false);
          d.get<ImportOps>().imported_refresh_models();
        }
        d.get<EngineOps>().refresh();
        d.get<CatalogOps>().refresh();
      });
}

void DownloadsOps::dismiss_remove_error() {
  if (s_.remove_error) edit().remove_error.reset();
}

std::string DownloadsOps::busy_label() const { return downloads::download_busy_label(s_); }
std::string DownloadsOps::dest_tail() const { return downloads::download_dest_tail(s_); }

// Writes to s_ directly, without edit(). The bump ends any poll still waiting on its timer. The
// log is deleted after the job has stopped only if the caller sends JobSlot before JobFiles; other
// steps do nothing here.
void DownloadsOps::tear_down(TearDownStep step) {
  if (step == TearDownStep::JobSlot) {
    s_.gen.bump();
    slot.kill_and_reap();
  } else if (step == TearDownStep::JobFiles) {
    if (auto log = std::exchange(s_.log, std::nullopt)) remove_log(*log);
  }
}

}  // namespace vestral_desktop::app
