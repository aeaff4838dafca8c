// The generation job record every generation page keeps (image and image-to-SVG today; video and
// music build on it): the progress view, the round's files, the engine job it follows, how the
// last job ended, and the child-process slot that background work shares with a stop. Starters
// call `begin`, runners apply results only while the counter they captured is still current,
// stops take the leftovers out for `gen_job::reap` (runner.h). UI thread only, except the slot.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/core/job_slot.h"
#include "app/notice/state.h"
#include "serve/gen_outcome.h"
#include "serve/image_events.h"
#include "texts/message.h"

namespace vestral_desktop::app {

using image_events::Done;
using image_events::ImageView;

namespace outcome = ::gen_outcome::outcome;
// How a job ended when it produced no `Done`.
using Outcome = ::gen_outcome::Outcome;

// What a stop takes out of a record, cleaned up off the UI thread by `gen_job::reap`.
struct GenLeftovers {
  std::optional<dessaro_core::process::Child> child;
  std::optional<std::filesystem::path> round_path;
  std::optional<std::string> remote_id;
  bool empty() const { return !child && !round_path && !remote_id; }
};

struct GenJob {
  ImageView view;
  std::optional<std::filesystem::path> round_path;  // a local round's events log while it runs
  std::optional<std::string> remote_id;             // the engine-server job followed
  std::optional<Outcome> outcome;
  std::optional<std::chrono::steady_clock::time_point> started;
  // The same slot for the record's whole life; background work holds a second handle.
  std::shared_ptr<JobSlot> child = std::make_shared<JobSlot>();
  uint64_t counter = 0;
  bool running = false;

  // Starts a job: running, a fresh counter (returned), an empty view, no outcome, started now.
  uint64_t begin();
  // Ends the job with `Failed`; the counter stays, so later results of the job still apply.
  void fail(i18n::Message message);
  // Moves a job to idle at once: a new counter, and the child, files and engine job taken out.
  GenLeftovers stop();
  // A stop that also forgets the view and the outcome.
  GenLeftovers clear();
};

namespace gen_job {

// The end of a job from its last view: a `Done` only when the process exited well.
std::variant<Done, Outcome> outcome_of(const ImageView& view, bool exited_ok);

}  // namespace gen_job

}  // namespace vestral_desktop::app
