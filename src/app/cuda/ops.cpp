/*
 * Runs a backend download as a child process and follows it from a timer on the UI thread.
 * download() spawns the child in the background, and the UI step that follows moves the child, its
 * log path and the log reader into members before it starts the timer. tick() then reads the log
 * until the child ends, and finish() clears up and refreshes the engine. The run number in the
 * state lets a late callback see that it belongs to an older run.
 */
#include "app/cuda/ops.h"

#include <memory>

#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/engine/ops.h"
#include "serve/bench_calls.h"
#include "serve/jobs.h"

namespace vestral_desktop::app {

namespace {
// A started download on its way to the UI thread; nobody taking it removes its log.
struct Started {
  std::optional<serve::jobs::JobWithLog> job;
  std::error_code error;
  // Runs when the last shared pointer goes, so a result that is dropped or turned away by the run
  // number still gets its log removed.
  ~Started() {
    if (job) serve::jobs::remove_quietly({job->log});
  }
};
}  // namespace

CudaOps::CudaOps(Desktop& d) : FeatureOps(d) {
  poll_.setInterval(1000);
  QObject::connect(&poll_, &QTimer::timeout, &d_, [this] { tick(); });
}

void CudaOps::set_offer(std::optional<std::string> backend) {
  // An equal offer returns before edit(), so a refresh that brings nothing new leaves the state
  // untouched.
  if (s_.downloading || s_.offer == backend) return;
  edit().offer = std::move(backend);
}

void CudaOps::download(const std::string& backend) {
  if (s_.downloading) return;
  CudaState& s = edit();
  s.downloading = true;
  s.error.reset();
  s.progress.reset();
  const uint64_t gen = ++s.gen;
  run_in_background(
      &d_,
      [backend] {
        auto started = std::make_shared<Started>();
        auto job = serve::jobs::backends_download_spawn(backend);
        if (job)
          started->job.emplace(std::move(*job));
        else
          started->error = job.error();
        return started;
      },
      [gen](Desktop& desk, std::shared_ptr<Started> started) {
        CudaOps& ops = desk.get<CudaOps>();
        // A callback of an older run leaves here with the job still set, and ~Started removes its
        // log.
        if (ops.s_.gen != gen) return;
        if (!started->job) {
          CudaState& st = ops.edit();
          st.downloading = false;
          st.error = Said::plain(started->error.message());
          return;
        }
        ops.log_ = started->job->log;
        ops.watch_.emplace(started->job->log);
        ops.slot_.put(std::move(started->job->child));
        // Emptying the job keeps ~Started from deleting the log that log_ and watch_ now use. The
        // timer starts last because tick() ends the run if the child, the log or the reader is
        // missing.
        started->job.reset();
        ops.poll_.start();
      },
      on_failure([gen](Desktop& desk, const i18n::Message& why) {
        CudaOps& ops = desk.get<CudaOps>();
        if (ops.s_.gen != gen) return;
        CudaState& st = ops.edit();
        st.downloading = false;
        st.error = Said::plain(why.to_text());
      }));
}

void CudaOps::tick() {
  std::optional<dessaro_core::process::Child> child = slot_.take();
  if (!child || !log_ || !watch_) {
    finish(std::nullopt);
    return;
  }
  auto status = child->try_wait();
  // An outer value with an empty inner one means the child is still running. It was taken out of
  // the slot above, so it must go back or the next tick would end the run.
  if (status && !*status) {
    slot_.put(std::move(*child));
    watch_->read(false);
    if (watch_->progress != s_.progress) edit().progress = watch_->progress;
    return;
  }
  if (status && (*status)->success()) {
    finish(std::nullopt);
    return;
  }
  // Reached on an unsuccessful exit or when try_wait itself failed. In the second case the child
  // may still be alive, so it is killed and waited for before the last read of the log.
  child->kill();
  (void)child->wait();
  watch_->read(true);
  if (watch_->error)
    finish(Said::plain(*watch_->error));
  else
    finish(Said::of_key("engine.cuda_dl_failed"));
}

// Called from tick() with the child already taken out of the slot. The log path is needed for the
// removal, so it is reset after it.
void CudaOps::finish(std::optional<Said> error) {
  poll_.stop();
  slot_.kill_and_reap();
  if (log_) serve::jobs::remove_quietly({*log_});
  log_.reset();
  watch_.reset();
  CudaState& s = edit();
  s.downloading = false;
  s.progress.reset();
  s.error = std::move(error);
  // The backends and the offer change with a finished download, whatever its outcome.
  d_.get<EngineOps>().refresh();
}

void CudaOps::dismiss() {
  CudaState& s = edit();
  s.offer.reset();
  s.error.reset();
  run_in_background(
      &d_,
      [] {
        serve::cuda::dismiss_prompt();
        return 0;
      },
      [](Desktop&, int) {},
      // The prompt is closed on the page either way; its dismissal says nothing of its own.
      on_failure([](Desktop&, const i18n::Message&) {}));
}

void CudaOps::end_run() {
  // Unlike finish(), this leaves the state alone and starts no refresh. The child is ended before
  // its log is removed.
  poll_.stop();
  slot_.kill_and_reap();
  if (log_) serve::jobs::remove_quietly({*log_});
}

}  // namespace vestral_desktop::app
