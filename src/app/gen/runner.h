// The local generation runner: starts an engine-tool round (image or image-to-SVG), follows its
// events file once a second into the page's GenJob, turns a terms refusal into the consent
// prompt, removes the round's files and applies the end under the job's counter. Also the stop
// side every generation job shares: `reap` cleans up what GenJob::stop took out, off the UI
// thread, and `terminate` ends a child politely first.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <system_error>
#include <variant>

#include "app/gen/job.h"
#include "serve/jobs.h"
#include "serve/notice.h"

namespace vestral_desktop::app {

class Desktop;

namespace gen_job {

// How the runner reaches a kind's GenJob: to read it, and to change it (which asks for a redraw).
struct JobAccess {
  const GenJob& (*read)(const Desktop&);
  GenJob& (*edit)(Desktop&);
  // Engine-server pages only (re-attachment): stores a finished job's result in the page, and
  // whether the page shows a result already.
  void (*store_result)(Desktop&, const Done&) = nullptr;
  bool (*shows_result)(const Desktop&) = nullptr;
};
// The access of `kind`; none for a kind whose page has not landed.
const JobAccess* job_access(GenKind kind);
// Whether the page's job of `kind` runs (its tab's busy dot).
inline bool job_running(const Desktop& d, GenKind kind) {
  const JobAccess* access = job_access(kind);
  return access && access->read(d).running;
}

// Runs on the background executor with the job's counter; the started round or the start error.
using Launch =
    std::function<std::expected<serve::jobs::JobWithLog, std::error_code>(uint64_t counter)>;
// Stores a successful job's result in the page's state.
using OnDone = std::function<void(Desktop&, const Done&)>;

// The job was begun with GenJob::begin (`counter`); `slot` is a second handle to its child slot.
void run(Desktop& d, GenKind kind, uint64_t counter, std::shared_ptr<JobSlot> slot, Launch launch,
         OnDone on_done);

// A refused job's terms: an outcome to show, or the notice to ask about.
std::variant<Outcome, notice::NoticeText> notice_step(const notice::NoticeText& n, bool prompt_open,
                                                      const ImageView& view);

// Cancels the engine job, terminates the child and removes the round's files, in a background
// task; nothing starts when the leftovers are empty.
void reap(GenLeftovers leftovers);

// "kill -TERM <pid>", then up to `polls` polls `gap` apart, then SIGKILL; the child is reaped and
// its handles released. Blocks up to about ten seconds: never on the UI thread.
void terminate(dessaro_core::process::Child child,
               std::chrono::milliseconds gap = std::chrono::milliseconds(100), int polls = 100);
// Shows a result in the file manager: a folder (a batch's transcripts) itself, a file by the folder
// holding it. The file the engine named is never opened itself: opening it would run whatever
// program its type is tied to.
void reveal_result(const std::string& path);

// Runs the system "kill -TERM <pid>"; true when it ran and exited with status 0.
bool sigterm(const dessaro_core::process::Child& child);

}  // namespace gen_job

}  // namespace vestral_desktop::app
