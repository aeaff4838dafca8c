/*
 * Keeps the shown models folder in step with the engine and drives a move of the models from
 * choice to finish. A choice marks the block busy, asks for an estimate and ends as an error, a
 * direct write or a pending plan. Confirming the plan stops a running engine, spawns the job and
 * starts the timer, whose polls lead to finish_migration. Engine commands run in the background,
 * and their callbacks reach the feature again through Desktop. The job's process sits in a shared
 * slot, where the spawning worker, the poll and the tear-down find it.
 */
#include "app/models_dir/ops.h"

#include <QTimer>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/core/file_pick.h"
#include "app/engine/ops.h"
#include "app/models_dir/rules.h"
#include "serve/argv.h"
#include "serve/runners.h"
#include "serve/status.h"
#include "texts/i18n.h"

namespace vestral_desktop::app {

namespace {
i18n::Message failed(i18n::Message detail) {
  return i18n::Message::tr("settings.models_dir.failed").with_detail(std::move(detail));
}
}  // namespace

ModelsDirOps::ModelsDirOps(Desktop& d) : FeatureOps(d) {
  // Parented to the Desktop, which frees it; it stays idle until start_migrate has a job to
  // follow.
  poll_ = new QTimer(&d_);
  poll_->setInterval(1000);
  QObject::connect(poll_, &QTimer::timeout, &d_, [this] { poll_migration(); });
}

ModelsDirOps::~ModelsDirOps() = default;

void ModelsDirOps::refresh_models_dir() {
  const std::string snapshot = s_.models_dir;
  run_in_background(
      &d_, [] { return serve::engine::config_models_dir(); },
      [snapshot](Desktop& d, std::optional<serve::ModelsDirLocation> loc) {
        ModelsDirOps& ops = d.get<ModelsDirOps>();
        // A reading taken before the shown location changed must not overwrite it.
        if (!loc || ops.state().models_dir != snapshot) return;
        // An unchanged answer returns before edit(), so it does not mark the state as changed.
        if (loc->effective == ops.state().models_dir && loc->source == ops.state().source) return;
        ModelsDirState& s = ops.edit();
        s.models_dir = std::move(loc->effective);
        s.source = std::move(loc->source);
      });
}

void ModelsDirOps::apply_models_dir_set(const std::string& value) {
  run_in_background(
      &d_,
      [value]() -> std::expected<std::string, i18n::Message> {
        if (auto refused = serve::engine::refused_values({value})) return std::unexpected(*refused);
        return serve::engine::engine_run({"config", "set", "models-dir", value});
      },
      [](Desktop& d, std::expected<std::string, i18n::Message> written) {
        ModelsDirOps& ops = d.get<ModelsDirOps>();
        if (written) {
          ops.edit().msg = i18n::Message::tr("settings.models_dir.saved");
          // The folder on show comes from a fresh read, not from the value just written: the
          // source can also be the environment, and "none" is not a folder.
          ops.refresh_models_dir();
        } else {
          ops.edit().msg = failed(written.error());
        }
      });
}

// Opens each choice, after refuse_choice() has let it through. Busy holds off a second choice
// until the chooser is cancelled or the estimate arrives; dropping the pending plan keeps
// start_migrate from moving to an older target meanwhile.
void ModelsDirOps::begin_choice() {
  ModelsDirState& s = edit();
  s.busy = true;
  s.msg.reset();
  s.migrate.pending.reset();
}

void ModelsDirOps::pick_and_migrate_models_dir() {
  if (refuse_choice()) return;
  begin_choice();
  // The chooser may answer after the Desktop is gone; the weak pointer then drops the answer.
  QPointer<Desktop> weak(&d_);
  file_pick::pick_one_dir_path(&d_, "app.dialog.models_dir",
                               [weak](std::optional<std::filesystem::path> folder) {
                                 if (weak) weak->get<ModelsDirOps>().folder_chosen(folder);
                               });
}

void ModelsDirOps::folder_chosen(const std::optional<std::filesystem::path>& folder) {
  if (!folder) {
    // A cancelled choice gets no estimate, so busy has to be cleared here.
    edit().busy = false;
    return;
  }
  estimate(folder->native(), false);
}

void ModelsDirOps::reset_and_migrate_models_dir() {
  if (refuse_choice()) return;
  begin_choice();
  // The estimate is asked for "default"; with nothing to move, estimate_outcome turns that into
  // the "none" that is written.
  estimate("default", true);
}

void ModelsDirOps::estimate(const std::string& target, bool to_default) {
  run_in_background(
      &d_, [target] { return serve::migrate_estimate(target); },
      [target, to_default](Desktop& d, std::optional<serve::MigrateEstimate> estimate) {
        d.get<ModelsDirOps>().apply_migrate_estimate(target, to_default, estimate);
      });
}

void ModelsDirOps::apply_migrate_estimate(const std::string& target, bool to_default,
                                          const std::optional<serve::MigrateEstimate>& estimate) {
  // Cleared whichever way the estimate went; left set, it would refuse each later choice.
  edit().busy = false;
  auto outcome = models_dir::estimate_outcome(target, to_default, estimate);
  if (std::holds_alternative<models_dir::EstimateFailed>(outcome)) {
    edit().msg = i18n::Message::tr("settings.models_dir.migrate_estimate_failed");
  } else if (auto* write = std::get_if<models_dir::WriteDirectly>(&outcome)) {
    apply_models_dir_set(write->value);
  } else {
    // Only a MigratePlan is left at this point, so std::get cannot throw.
    edit().migrate.pending = std::get<MigratePlan>(std::move(outcome));
  }
}

void ModelsDirOps::decline_migrate() { edit().migrate.pending.reset(); }

void ModelsDirOps::toggle_panel() {
  ModelsDirState& s = edit();
  s.panel_open = !s.panel_open;
  if (s.panel_open) s.msg.reset();
}

void ModelsDirOps::close_panel() {
  ModelsDirState& s = edit();
  s.panel_open = false;
  s.msg.reset();
}

void ModelsDirOps::start_migrate() {
  // A second confirmation does nothing, because the first has already taken the plan.
  if (s_.migrate.running || !s_.migrate.pending) return;
  // Copied first, since the reset below destroys the plan that holds it.
  const std::string target = s_.migrate.pending->target;
  {
    ModelsDirState& s = edit();
    s.migrate.pending.reset();
    s.migrate.running = true;
    s.migrate.progress.reset();
    s.msg.reset();
  }
  // Noted before the engine is stopped, because finish_migration restarts it only if it ran before
  // the move.
  engine_was_running_ = d_.get<EngineOps>().state().running;
  run_in_background(
      &d_,
      [target, stop = engine_was_running_,
       slot = child_]() -> std::expected<std::filesystem::path, std::string> {
        if (stop) serve::status::stop();
        auto job = serve::migrate_spawn(target);
        if (!job) return std::unexpected(job.error().message());
        slot->put(std::move(job->child));
        return std::move(job->log);
      },
      [](Desktop& d, std::expected<std::filesystem::path, std::string> started) {
        ModelsDirOps& ops = d.get<ModelsDirOps>();
        // The engine may already be stopped here, so a failed spawn leaves through
        // finish_migration too, which restarts it and clears the running mark.
        if (!started) return ops.finish_migration(failed(i18n::Message::verbatim(started.error())));
        // Set before the timer starts: a poll without a log path does nothing.
        ops.edit().migrate.log_path = *started;
        ops.follow_.reset();
        ops.poll_->start();
      });
}

void ModelsDirOps::poll_migration() {
  const auto& log = s_.migrate.log_path;
  if (!log) return;
  // The poll owns the process during the check and must put it back while the job runs, or the
  // next poll would take the empty slot for a failure.
  auto child = child_->take();
  // The tear-down took the job: it did not finish.
  if (!child) return finish_migration(models_dir::migrate_fail_msg(*log));
  // The outer optional is empty when the wait itself failed, the inner one while the job still
  // runs. A failed wait falls through to the failure at the end.
  const auto status = child->try_wait();
  if (status && !*status) {
    child_->put(std::move(*child));
    if (!follow_ || follow_->path() != *log) follow_.emplace(*log);
    auto progress = follow_->read();
    if (progress != s_.migrate.progress) edit().migrate.progress = std::move(progress);
    return;
  }
  if (status && (*status)->success()) return finish_migration(std::nullopt);
  // The message is read from the log before finish_migration deletes that file.
  finish_migration(models_dir::migrate_fail_msg(*log));
}

// Ends a move with the given failure or, given none, as a success. The running mark stays set
// until the engine's restart has returned, so new choices are refused that long.
void ModelsDirOps::finish_migration(std::optional<i18n::Message> failure) {
  poll_->stop();
  follow_.reset();
  child_->kill_and_reap();
  if (const auto& log = s_.migrate.log_path) {
    std::error_code ignored;
    std::filesystem::remove(*log, ignored);
  }
  // Shared by the direct call, the finished restart and the failed one; the unused int only
  // matches the restart's result type.
  auto done = [failure = std::move(failure)](Desktop& d, int) {
    ModelsDirOps& ops = d.get<ModelsDirOps>();
    ModelsDirState& s = ops.edit();
    s.migrate.running = false;
    s.migrate.progress.reset();
    s.migrate.log_path.reset();
    if (failure) {
      s.msg = *failure;
    } else {
      s.msg = i18n::Message::tr("settings.models_dir.migrated");
      ops.refresh_models_dir();
      d.get<CatalogOps>().refresh();
    }
    d.get<EngineOps>().refresh();
  };
  if (!engine_was_running_) return done(d_, 0);
  run_in_background(
      &d_,
      [] {
        (void)serve::engine::engine_run({"serve", "restart"}, serve::engine::WORK_LIMIT);
        return 0;
      },
      done,
      // The move is over either way; whether the engine came back shows in its status read.
      on_failure([done](Desktop& d, const i18n::Message&) { done(d, 0); }));
}

void ModelsDirOps::tear_down(TearDownStep step) {
  if (step == TearDownStep::JobSlot) {
    // The timer stops before the slot is emptied, so no later tick reports the ended job as a
    // failed move.
    poll_->stop();
    child_->kill_and_reap();
  } else if (step == TearDownStep::JobFiles) {
    if (auto log = std::exchange(s_.migrate.log_path, std::nullopt)) {
      std::error_code ignored;
      std::filesystem::remove(*log, ignored);
    }
  }
}

}  // namespace vestral_desktop::app
