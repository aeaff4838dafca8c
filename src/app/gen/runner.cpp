/*
 * Drives a local generation round from launch to result without blocking the UI thread. run starts
 * the child in the background and parks it in the JobSlot, tick then re-arms a one-second timer
 * for as long as the child lives, and finish turns the last reading into a result, an outcome or a
 * consent prompt. The counter taken at the start travels through each step, and a step whose
 * counter no longer matches the job's leaves the job untouched. State is changed in callbacks that
 * get the Desktop, while process and file work runs in background tasks.
 */
#include "app/gen/runner.h"

#include <QTimer>
#include <string>
#include <thread>

#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/image/ops.h"
#include "app/music/ops.h"
#include "app/notice/ops.h"
#include "app/video/ops.h"
#include "common/os.h"
#include "serve/gen_calls.h"
#include "serve/gen_jobs.h"

namespace vestral_desktop::app::gen_job {

namespace {

using dessaro_core::process::Child;
using std::chrono::milliseconds;

constexpr int TICK_MS = 1000;

// Image sets just read and edit, so store_result and shows_result stay null here and must be
// tested before a call.
const JobAccess IMAGE_ACCESS{
    [](const Desktop& d) -> const GenJob& { return d.get<ImageOps>().state().job; },
    [](Desktop& d) -> GenJob& { return d.get<ImageOps>().job_for_runner(); }};
const JobAccess VIDEO_ACCESS{
    [](const Desktop& d) -> const GenJob& { return d.get<VideoOps>().state().job; },
    [](Desktop& d) -> GenJob& { return d.get<VideoOps>().job_for_runner(); },
    [](Desktop& d, const Done& done) { d.get<VideoOps>().set_result(done); },
    [](const Desktop& d) { return d.get<VideoOps>().state().result.has_value(); }};
const JobAccess MUSIC_ACCESS{
    [](const Desktop& d) -> const GenJob& { return d.get<MusicOps>().state().job; },
    [](Desktop& d) -> GenJob& { return d.get<MusicOps>().job_for_runner(); },
    [](Desktop& d, const Done& done) { d.get<MusicOps>().set_result(done); },
    [](const Desktop& d) { return d.get<MusicOps>().state().result.has_value(); }};

// What one tick learns off the UI thread: the view, and for a failed exit the terms refusal. An
// ended round's files are already gone when this arrives.
struct Reading {
  ImageView view;
  std::optional<notice::NoticeText> notice;
};

// A child the job no longer wants, and its files: ended in the background.
void discard(std::optional<Child> child, std::filesystem::path log) {
  // The shared pointer keeps the lambda copyable even if Child can only be moved, and lets its
  // const body move the child out.
  auto held = std::make_shared<std::optional<Child>>(std::move(child));
  work_pool().start([held, log = std::move(log)] {
    // The child is ended before its files are removed, since a live one could go on writing to
    // them.
    if (*held) terminate(std::move(**held));
    serve::jobs_gen::remove_round_files(log);
  });
}

void finish(Desktop& d, GenKind kind, uint64_t counter, bool ok, Reading reading,
            const OnDone& on_done) {
  const JobAccess* access = job_access(kind);
  // The job may have been stopped or restarted while the last reading was made; its end must not
  // land on the newer round.
  if (access->read(d).counter != counter) return;
  GenJob& job = access->edit(d);
  job.running = false;
  job.started.reset();
  job.round_path.reset();
  if (!reading.notice) {
    // The outcome is worked out before the next line moves the view away.
    auto end = outcome_of(reading.view, ok);
    job.view = std::move(reading.view);
    if (auto* done = std::get_if<Done>(&end)) {
      job.outcome.reset();
      on_done(d, *done);
    } else {
      job.outcome = std::get<Outcome>(std::move(end));
    }
    return;
  }
  NoticeOps& notices = d.get<NoticeOps>();
  auto step = notice_step(*reading.notice, notices.state().prompt.has_value(), reading.view);
  // Copied, not moved, because the view is needed again below for the failure outcome.
  job.view = reading.view;
  if (auto* shown = std::get_if<Outcome>(&step)) {
    job.outcome = std::move(*shown);
    return;
  }
  // The job gets its ordinary failure as well, so the page has an end state behind the prompt.
  // std::get relies on outcome_of giving an Outcome when ok is false; a Done would throw
  // std::bad_variant_access.
  job.outcome = std::get<Outcome>(outcome_of(reading.view, false));
  NoticePrompt prompt;
  prompt.notice = std::get<notice::NoticeText>(std::move(step));
  prompt.generation = kind;
  notices.open(std::move(prompt));
}

// Each timer fires once, and the next is armed only when the reading has come back, so two
// readings of a round never overlap and a slow read just stretches the interval.
void tick(Desktop& d, GenKind kind, uint64_t counter, std::shared_ptr<JobSlot> slot, pid_t pid,
          std::shared_ptr<image_events::Follow> events, OnDone on_done) {
  // With the Desktop as context object, Qt drops the timer if the Desktop is destroyed first,
  // which keeps the captured reference valid.
  QTimer::singleShot(TICK_MS, &d, [&d, kind, counter, slot, pid, events, on_done]() mutable {
    const JobSlot::Check check = slot->check_ended(pid);
    // Stopped or replaced: whoever took the child cleans up.
    if (check.kind == JobSlot::Check::Kind::Gone) return;
    const bool running = check.kind == JobSlot::Check::Kind::Running;
    // An ended child with no status counts as failed.
    const bool ok = check.status && check.status->success();
    run_in_background(
        &d,
        [events, running, ok] {
          const std::filesystem::path& log = events->path();
          // The child was checked before this read, so once it has ended the read covers what it
          // wrote up to its exit.
          Reading r{events->read(!running), std::nullopt};
          if (running) return r;
          // The refusal is taken from the log before the next line deletes it.
          if (!ok) r.notice = notice::from_log_file(log);
          serve::jobs_gen::remove_round_files(log);
          return r;
        },
        [kind, counter, slot, pid, events, running, ok, on_done](Desktop& desk, Reading r) {
          const JobAccess* access = job_access(kind);
          if (!running) return finish(desk, kind, counter, ok, std::move(r), on_done);
          if (access->read(desk).counter != counter) return;
          // Compared first because edit asks for a redraw, which an unchanged view does not need.
          if (access->read(desk).view != r.view) access->edit(desk).view = std::move(r.view);
          tick(desk, kind, counter, slot, pid, events, on_done);
        },
        // A log that could not be read is read again on the next tick while the job runs; an
        // ended job whose log could not be read failed, with the words of why.
        on_failure([&d, kind, counter, slot, pid, events, running, on_done](
                       Desktop& desk, const i18n::Message& why) {
          const JobAccess* access = job_access(kind);
          if (access->read(desk).counter != counter) return;
          if (running) return tick(d, kind, counter, slot, pid, events, on_done);
          access->edit(desk).fail(why);
        }));
  });
}

}  // namespace

const JobAccess* job_access(GenKind kind) {
  switch (kind) {
    case GenKind::Image:
      return &IMAGE_ACCESS;
    case GenKind::Video:
      return &VIDEO_ACCESS;
    case GenKind::Music:
      return &MUSIC_ACCESS;
  }
  return nullptr;
}

void run(Desktop& d, GenKind kind, uint64_t counter, std::shared_ptr<JobSlot> slot, Launch launch,
         OnDone on_done) {
  // Tested once here; the later steps use job_access without a null check.
  if (!job_access(kind)) return;
  run_in_background(
      &d, [launch = std::move(launch), counter] { return launch(counter); },
      [kind, counter, slot = std::move(slot), on_done = std::move(on_done)](
          Desktop& desk, std::expected<serve::jobs::JobWithLog, std::error_code> started) {
        const JobAccess* access = job_access(kind);
        const bool current = access->read(desk).counter == counter;
        if (!started) {
          // A start error is shown only while the job is still the one that asked for it.
          if (current) access->edit(desk).fail(i18n::Message::verbatim(started.error().message()));
          return;
        }
        // The job was stopped or replaced while the child was starting. The child is not in the
        // slot yet, so nobody else can end it.
        if (!current) return discard(std::move(started->child), started->log);
        // Read before the child is moved into the slot; later ticks identify it by this pid.
        const pid_t pid = started->child.pid();
        slot->put(std::move(started->child));
        access->edit(desk).round_path = started->log;
        tick(desk, kind, counter, slot, pid, std::make_shared<image_events::Follow>(started->log),
             on_done);
      },
      on_failure([kind, counter](Desktop& desk, const i18n::Message& why) {
        const JobAccess* access = job_access(kind);
        if (access->read(desk).counter == counter) access->edit(desk).fail(why);
      }));
}

// A covered notice becomes a plain failure instead of being asked again. With a prompt already
// open, the run shows its own failure rather than stacking a second prompt; otherwise the notice
// itself goes back for finish to open.
std::variant<Outcome, notice::NoticeText> notice_step(const notice::NoticeText& n, bool prompt_open,
                                                      const ImageView& view) {
  if (notice::covered(n))
    return outcome::Failed{i18n::Message::tr("models.notice.still_required_run")};
  if (!prompt_open) return n;
  return std::get<Outcome>(outcome_of(view, false));
}

void reap(GenLeftovers leftovers) {
  if (leftovers.empty()) return;
  auto held = std::make_shared<GenLeftovers>(std::move(leftovers));
  work_pool().start([held] {
    // The three leftovers are independent, and the files go last, after their writer has been
    // ended.
    if (held->remote_id) serve_gen::cancel(*held->remote_id);
    if (held->child) terminate(std::move(*held->child));
    if (held->round_path) serve::jobs_gen::remove_round_files(*held->round_path);
  });
}

void reveal_result(const std::string& path) {
  std::error_code ec;
  // The error_code overload answers false for a missing path instead of throwing. "/out/a.png"
  // then shows "/out", while a bare "a.png" has no parent and shows nothing.
  if (std::filesystem::is_directory(path, ec)) {
    os::reveal_path(path);
    return;
  }
  const auto folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) os::reveal_path(folder.string());
}

bool sigterm(const Child& child) {
  // To kill, 0 means the caller's whole process group and -1 nearly every process, so such a pid
  // must not get through.
  if (child.pid() <= 0) return false;
  auto kill = dessaro_core::process::spawn(
      dessaro_core::process::Command("kill").args({"-TERM", std::to_string(child.pid())}));
  if (!kill) return false;
  const auto status = kill->wait();
  return status && status->success();
}

void terminate(Child child, milliseconds gap, int polls) {
  // By default 100 polls of 100 ms give the child ten seconds to leave. If the signal could not be
  // sent, the wait is skipped and the child is killed at once.
  if (sigterm(child)) {
    for (int i = 0; i < polls; ++i) {
      const auto status = child.try_wait();
      if (!status || *status) return;  // ended, or nothing left to ask about
      std::this_thread::sleep_for(gap);
    }
  }
  // The wait after the kill collects the exit status, so no zombie process stays behind.
  child.kill();
  (void)child.wait();
}

}  // namespace vestral_desktop::app::gen_job
