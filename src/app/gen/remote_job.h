// The remote generation runner: drives one engine-server job of a generation page (video, music)
// from the click to its end, and picks up at start-up the newest job of each kind that the engine
// still holds. Before submitting it makes sure the engine answers (starting it once when it does
// not) and, for video, asks the engine tool whether the model's terms must be accepted first;
// then it posts the page's body and reads the job once a second into the page's GenJob. Every
// result applies only while the job's counter is the one the run was started with, so a stop, a
// clear or a new start silences everything still in flight. The page reaches its GenJob and its
// result handler through `gen_job::job_access` (runner.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/gen/runner.h"
#include "serve/gen_calls.h"

namespace vestral_desktop::app::gen_remote {

// Consecutive failed reads that end a job; the last read's error is its failure text.
inline constexpr uint32_t MAX_FAILED_READS = 30;
// How long the video pre-check may run before it is killed and the run fails.
inline constexpr std::chrono::seconds PRECHECK_LIMIT{60};

// Starts a run of the page of `kind` (Video or Music), which the caller has begun with
// GenJob::begin (`counter`) and redrawn: engine up, the video pre-check, POST `body` to `path`
// ("/v1/videos", "/v1/music"), then `poll`. `on_done` stores a finished job's result in the page.
void run_remote_job(Desktop& d, GenKind kind, std::string path, nlohmann::ordered_json body,
                    uint64_t counter, gen_job::OnDone on_done);

// Reads engine job `id` once a second into the page's job until it ends, fails 30 reads in a row,
// is unknown to the engine, or is no longer current.
void poll(Desktop& d, std::string id, GenKind kind, uint64_t counter, gen_job::OnDone on_done);

// At start-up: the newest video and music jobs the engine holds, adopted by their pages.
void reattach_gen_jobs(Desktop& d);

// What re-attachment does with one listed job.
enum class Adoption {
  Leave,   // the page's job runs, the job failed or was cancelled, or its result is not shown
  Resume,  // the engine still runs it: the page follows it again
  Show,    // it finished while the client was closed: its result is shown
};
// `now_s`: seconds since the Unix epoch; `shown`: the page already shows a result; `file_exists`:
// the result's first saved file is still there (asked only for a finished job).
Adoption adoption(bool page_running, const serve_gen::JobSnap& snap, uint64_t now_s, bool shown,
                  bool file_exists);

// Adopts one listed job for the page of `kind`; the new counter when polling must resume.
std::optional<uint64_t> adopt(Desktop& d, GenKind kind, const serve_gen::JobSnap& snap,
                              const gen_job::OnDone& on_done);

// The wait between two reads: one second; tests shorten it.
std::chrono::milliseconds poll_interval();
void set_poll_interval_for_tests(std::chrono::milliseconds interval);

// The reads waiting for their interval to pass, over all pages (a read-only counter tests wait
// on: with none and no background work, nothing more can follow from a job).
uint32_t reads_pending();

}  // namespace vestral_desktop::app::gen_remote
