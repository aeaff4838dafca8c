/*
 * Runs an engine job in two stages: a background pre-submit that yields a job id or a reason to
 * stop, then a chain of timed reads in which one landed read arms the next. Blocking work such as
 * sleeping, HTTP calls and file reads happens in the background functions, while the page's GenJob
 * is edited in the callbacks that receive the Desktop. Those callbacks compare the captured
 * counter with the job's before they touch it, because a stop may have come in between.
 * Re-attachment at start-up skips the pre-submit and joins the same chain through `poll`.
 */
#include "app/gen/remote_job.h"

#include <QTimer>
#include <atomic>
#include <filesystem>
#include <thread>
#include <variant>
#include <vector>

#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/notice/ops.h"
#include "app/video/rules.h"
#include "data/json_read.h"
#include "serve/endpoint.h"
#include "serve/gen_jobs.h"
#include "serve/jobs.h"
#include "serve/notice.h"
#include "serve/status.h"
#include "support/read_file.h"
#include "support/text.h"

namespace vestral_desktop::app::gen_remote {

namespace {

using serve_gen::JobSnap;
using std::chrono::milliseconds;

std::atomic<int64_t> POLL_MS{1000};

// Counts itself among the pending reads while it lives: from the arming of a read's timer until
// the timer fires or is dropped with its page.
std::atomic<uint32_t> READS_PENDING{0};
struct PendingRead {
  PendingRead() { ++READS_PENDING; }
  ~PendingRead() { --READS_PENDING; }
  PendingRead(const PendingRead&) = delete;
  PendingRead& operator=(const PendingRead&) = delete;
};

// Why a run ended before it had a job id.
struct PreError {
  i18n::Message message;
};
using Pre = std::variant<notice::NoticeText, PreError>;
using Submitted = std::variant<std::string, Pre>;

// The page's generic failure, for the pre-check paths that have no message of their own.
i18n::Message generic_failure(GenKind kind) {
  return i18n::Message::tr(kind == GenKind::Video ? "cap.video.err_unknown" : "cap.gen.err_failed");
}

// False as well for a kind that has no registered access, so callers that pass this check may use
// the access pointer without testing it again.
bool current(const Desktop& d, GenKind kind, uint64_t counter) {
  const gen_job::JobAccess* access = gen_job::job_access(kind);
  return access && access->read(d).counter == counter;
}

// Ends a current job: idle, no engine job followed, `outcome` as given.
void end(GenJob& job, std::optional<Outcome> outcome) {
  // The counter and the view stay as they are: the last progress remains readable, and the read
  // chain ends because its caller arms no further timer.
  job.running = false;
  job.started.reset();
  job.remote_id.reset();
  job.outcome = std::move(outcome);
}

// Blocks for up to 40 rounds of a 250 ms sleep plus a health check, so it belongs in background
// work. It reports nothing when the engine stays down; the submission that follows then supplies
// the error.
void engine_up() {
  if (serve::status::health_within(milliseconds(800))) return;
  serve::try_start_serve();
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(milliseconds(250));
    if (serve::status::health_within(milliseconds(800))) return;
  }
}

// The video pre-check: the first plan line of the tool's output says whether the model's terms
// must be accepted first. The child sits in the job's slot, so a stop ends it; a tool that does
// not answer within PRECHECK_LIMIT is killed and the run fails.
std::optional<Pre> plan_check(const std::vector<std::string>& consent, JobSlot& slot,
                              uint64_t counter) {
  auto started = serve::jobs_gen::plan_check_spawn(consent, counter);
  if (!started) return PreError{i18n::Message::verbatim(started.error().message())};
  const serve::jobs::LogPair logs = started->logs;
  // The pid is kept because the child moves into the slot on the next line; later calls use it to
  // name this child and not another one placed there since.
  const pid_t pid = started->child.pid();
  slot.put(std::move(started->child));
  const auto deadline = std::chrono::steady_clock::now() + PRECHECK_LIMIT;
  JobSlot::Check::Kind state = JobSlot::Check::Kind::Running;
  while (state == JobSlot::Check::Kind::Running) {
    state = slot.check_ended(pid).kind;
    if (state != JobSlot::Check::Kind::Running) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      // Leaving the loop here keeps `state` at Running, so the check after the logs are removed
      // turns the time-out into the generic failure.
      slot.kill_if(pid);
      break;
    }
    std::this_thread::sleep_for(milliseconds(50));
  }
  // Both logs are read and removed before the result is judged, so a stopped or timed-out check
  // leaves no files behind either.
  const std::string out = dessaro_core::read_private(logs.out).value_or("");
  const std::string err = dessaro_core::read_private(logs.err).value_or("");
  serve::jobs::remove_quietly({logs.out, logs.err});
  // Stopped: whatever this says is dropped, the run is no longer current.
  if (state != JobSlot::Check::Kind::Ended) return PreError{generic_failure(GenKind::Video)};

  // The first JSON object of type "plan" decides: with terms in it the run ends in a notice,
  // without them nullopt lets the submission go on. Blank lines and other output are skipped.
  for (const auto line : dessaro_core::text::split_cr_lf(out)) {
    const auto doc = data::json_read::parse(dessaro_core::text::trim(line));
    if (!doc || !doc->is_object() || data::json_read::str(*doc, "type") != "plan") continue;
    if (auto n = notice::parse_terms(*doc)) return *n;
    return std::nullopt;
  }
  // No plan line was found, so the output is parsed again for its error text; should that parse
  // succeed after all, the generic failure stands in.
  auto plan = video::parse_plan(out, err);
  return PreError{plan ? generic_failure(GenKind::Video) : std::move(plan.error())};
}

// The order matters: the plan check and the submission both come after the wait for the engine,
// and a video whose terms are still open returns before anything is posted.
Submitted pre_submit(GenKind kind, const std::string& path, const nlohmann::ordered_json& body,
                     const std::vector<std::string>& consent, const std::shared_ptr<JobSlot>& slot,
                     uint64_t counter) {
  engine_up();
  if (kind == GenKind::Video)
    if (auto pre = plan_check(consent, *slot, counter)) return std::move(*pre);
  auto id = serve_gen::submit(path, body);
  if (!id) return Pre{PreError{std::move(id.error().message)}};
  return std::move(*id);
}

// The caller must have checked that the job is current, since this edits it without looking at the
// counter.
void apply_pre(Desktop& d, GenKind kind, Pre pre) {
  GenJob& job = gen_job::job_access(kind)->edit(d);
  if (auto* err = std::get_if<PreError>(&pre))
    return end(job, outcome::Failed{std::move(err->message)});
  const auto& n = std::get<notice::NoticeText>(pre);
  // The job goes idle before the notice is handled, so the page does not count as running while a
  // prompt waits for its answer.
  end(job, std::nullopt);
  NoticeOps& notices = d.get<NoticeOps>();
  // Yields either an outcome to show on the page or a notice to ask about; whether a prompt is
  // already open is one of its inputs.
  auto step = gen_job::notice_step(n, notices.state().prompt.has_value(), job.view);
  if (auto* shown = std::get_if<Outcome>(&step)) {
    // The shared fallback speaks of the image generator; this page has a text of its own.
    if (auto* failed = std::get_if<outcome::Failed>(shown);
        failed && failed->message == i18n::Message::tr("cap.image.err_unknown"))
      failed->message = generic_failure(kind);
    job.outcome = std::move(*shown);
    return;
  }
  NoticePrompt prompt;
  prompt.notice = std::get<notice::NoticeText>(std::move(step));
  prompt.generation = kind;
  notices.open(std::move(prompt));
}

// `failed` is the number of failed reads in a row so far, carried from one timer to the next.
// Because the next timer is armed only after a read has landed, the reads of one chain do not
// overlap.
void read_later(Desktop& d, std::string id, GenKind kind, uint64_t counter, gen_job::OnDone on_done,
                uint32_t failed) {
  QTimer::singleShot(
      poll_interval(), &d,
      [&d, id, kind, counter, on_done, failed,
       pending = std::make_shared<PendingRead>()]() mutable {
        // Released as the timer fires, so the count covers the wait and not the background read
        // that follows.
        pending.reset();
        // Spares the request when the job was stopped during the wait; the counter is compared
        // again after the read, since a stop can also arrive while it runs.
        if (!current(d, kind, counter)) return;
        run_in_background(
            &d, [id] { return serve_gen::get(id); },
            [id, kind, counter, on_done, failed](
                Desktop& desk, std::expected<std::optional<JobSnap>, i18n::Message> read) mutable {
              const gen_job::JobAccess* access = gen_job::job_access(kind);
              const bool live = access->read(desk).counter == counter;
              if (!read) {
                // With 29 failures behind it, this one makes 30 and ends the job; fewer only arm
                // another read.
                if (++failed >= MAX_FAILED_READS) {
                  if (!live) return;
                  end(access->edit(desk), outcome::Failed{std::move(read.error())});
                  // The page has given up on the job, but the engine may still be working on it,
                  // so it is cancelled there too, off the UI thread. The captured `id` is needed
                  // because `end` has just cleared `remote_id`.
                  work_pool().start([id] { serve_gen::cancel_if_unfinished(id); });
                  return;
                }
                if (!live) return;
                desk.notify();  // the elapsed time moves on
                return read_later(desk, std::move(id), kind, counter, std::move(on_done), failed);
              }
              if (!live) return;
              // The read itself worked but the engine does not know the job, so it fails at once
              // instead of being retried.
              if (!*read) {
                return end(access->edit(desk),
                           outcome::Failed{i18n::Message::tr("cap.gen.err_failed")});
              }
              JobSnap snap = std::move(**read);
              GenJob& job = access->edit(desk);
              // Stored before the terminal check, so the final view is kept when the job ends as
              // well.
              job.view = std::move(snap.view);
              // A good read starts the failure count again from 0.
              if (!snap.terminal)
                return read_later(desk, std::move(id), kind, counter, std::move(on_done), 0);
              if (auto* ended = std::get_if<Outcome>(&*snap.terminal)) return end(job, *ended);
              // Ended first, so the job is already idle when the page's handler receives the
              // result.
              end(job, std::nullopt);
              on_done(desk, std::get<Done>(*snap.terminal));
            });
      });
}

uint64_t now_s() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

std::chrono::milliseconds poll_interval() { return milliseconds(POLL_MS.load()); }
void set_poll_interval_for_tests(milliseconds interval) { POLL_MS = interval.count(); }
uint32_t reads_pending() { return READS_PENDING.load(); }

void run_remote_job(Desktop& d, GenKind kind, std::string path, nlohmann::ordered_json body,
                    uint64_t counter, gen_job::OnDone on_done) {
  const gen_job::JobAccess* access = gen_job::job_access(kind);
  if (!access) return;
  // A shared handle to the page's slot: the background work puts the pre-check child there, and a
  // stop can take it out from the UI side.
  std::shared_ptr<JobSlot> slot = access->read(d).child;
  run_in_background(
      &d,
      [kind, path = std::move(path), body = std::move(body), consent = notice::cli_args(), slot,
       counter] { return pre_submit(kind, path, body, consent, slot, counter); },
      [kind, counter, on_done = std::move(on_done)](Desktop& desk, Submitted submitted) {
        const bool live = current(desk, kind, counter);
        if (auto* pre = std::get_if<Pre>(&submitted)) {
          if (live) apply_pre(desk, kind, std::move(*pre));
          return;
        }
        std::string id = std::get<std::string>(std::move(submitted));
        if (!live) {
          // Stopped or restarted while the job was being submitted: the engine job goes too.
          work_pool().start([id] { serve_gen::cancel(id); });
          return;
        }
        // Recorded before the first read is armed, so that a stop from here on finds the engine
        // job among its leftovers.
        gen_job::job_access(kind)->edit(desk).remote_id = id;
        poll(desk, std::move(id), kind, counter, on_done);
      },
      on_failure([kind, counter](Desktop& desk, const i18n::Message& why) {
        if (current(desk, kind, counter)) gen_job::job_access(kind)->edit(desk).fail(why);
      }));
}

void poll(Desktop& d, std::string id, GenKind kind, uint64_t counter, gen_job::OnDone on_done) {
  read_later(d, std::move(id), kind, counter, std::move(on_done), 0);
}

// A running page is left alone first of all. An unfinished job resumes even if an older result is
// shown; `shown` and `file_exists` matter only to a finished one.
Adoption adoption(bool page_running, const JobSnap& snap, uint64_t now, bool shown,
                  bool file_exists) {
  if (page_running) return Adoption::Leave;
  if (!snap.terminal) return Adoption::Resume;
  if (std::holds_alternative<Outcome>(*snap.terminal)) return Adoption::Leave;
  // The day counts from the job's creation, not its end: created at 1000, it is shown up to and
  // including 87400.
  const bool recent = now <= snap.created_at + 86400;
  return recent && !shown && file_exists ? Adoption::Show : Adoption::Leave;
}

std::optional<uint64_t> adopt(Desktop& d, GenKind kind, const JobSnap& snap,
                              const gen_job::OnDone& on_done) {
  const gen_job::JobAccess* access = gen_job::job_access(kind);
  if (!access) return std::nullopt;
  const GenJob& job = access->read(d);
  const bool shown = access->shows_result && access->shows_result(d);
  const Done* done = snap.terminal ? std::get_if<Done>(&*snap.terminal) : nullptr;
  std::error_code ec;
  // The error-code overload makes a path that cannot be examined count as missing instead of
  // throwing.
  const bool file_exists = done && std::filesystem::exists(done->path, ec);
  const uint64_t now = now_s();
  switch (adoption(job.running, snap, now, shown, file_exists)) {
    case Adoption::Leave:
      return std::nullopt;
    case Adoption::Show:
      // The result is stored without `begin`, so the page's counter and running state stay as they
      // were.
      on_done(d, *done);
      d.notify();
      return std::nullopt;
    case Adoption::Resume:
      break;
  }
  GenJob& edit = access->edit(d);
  // `begin` empties the view and the followed id, so the snapshot's values have to be copied in
  // after it.
  const uint64_t counter = edit.begin();
  edit.remote_id = snap.id;
  edit.view = snap.view;
  // The job's age; an instant before the clock's origin cannot be shown, so there is none then.
  const auto age = std::chrono::seconds(now - std::min(now, snap.created_at));
  // The wall clock and the steady clock have different origins, so only the age carries over: a
  // job created 90 seconds ago starts 90 seconds before `clock_now`. A creation time ahead of the
  // wall clock gives age 0, where a plain unsigned subtraction would wrap.
  const auto clock_now = std::chrono::steady_clock::now();
  if (age <= clock_now.time_since_epoch()) {
    edit.started = clock_now - age;
  } else {
    edit.started.reset();
  }
  return counter;
}

void reattach_gen_jobs(Desktop& d) {
  run_in_background(
      &d,
      [] {
        std::vector<std::pair<GenKind, JobSnap>> found;
        for (const auto& [kind, name] :
             {std::pair{GenKind::Video, "video"}, std::pair{GenKind::Music, "music"}})
          if (auto snap = serve_gen::latest(name)) found.emplace_back(kind, std::move(*snap));
        return found;
      },
      [](Desktop& desk, std::vector<std::pair<GenKind, JobSnap>> found) {
        for (auto& [kind, snap] : found) {
          const gen_job::JobAccess* access = gen_job::job_access(kind);
          // A page that has not landed cannot show its job.
          if (!access || !access->store_result) continue;
          // One handler serves both cases: `adopt` calls it at once for a finished job, and `poll`
          // keeps it for one that still runs.
          gen_job::OnDone on_done = access->store_result;
          if (auto counter = adopt(desk, kind, snap, on_done))
            poll(desk, snap.id, kind, *counter, on_done);
        }
      },
      // No job found to show again: the pages stay as they are, ready for a new one.
      on_failure([](Desktop&, const i18n::Message&) {}));
}

}  // namespace vestral_desktop::app::gen_remote
