/*
 * Starts and ends generation jobs, changing the counter on a start and on a stop so that results
 * captured under an older number can be told apart, and picks the outcome from a job's last view.
 */
#include "app/gen/job.h"

namespace vestral_desktop::app {

uint64_t GenJob::begin() {
  running = true;
  ++counter;
  view = {};
  outcome.reset();
  remote_id.reset();
  started = std::chrono::steady_clock::now();
  return counter;
}

void GenJob::fail(i18n::Message message) {
  running = false;
  started.reset();
  outcome = outcome::Failed{std::move(message)};
}

GenLeftovers GenJob::stop() {
  ++counter;
  running = false;
  started.reset();
  GenLeftovers out;
  out.child = child->take();
  out.round_path = std::exchange(round_path, std::nullopt);
  out.remote_id = std::exchange(remote_id, std::nullopt);
  return out;
}

GenLeftovers GenJob::clear() {
  GenLeftovers out = stop();
  view = {};
  outcome.reset();
  return out;
}

namespace gen_job {

std::variant<Done, Outcome> outcome_of(const ImageView& view, bool exited_ok) {
  // A `Done` from a process that exited badly falls through; without a block, cooldown or error in
  // the view it becomes the unknown-error text.
  if (view.done && exited_ok) return *view.done;
  if (view.blocked_stage)
    return outcome::Blocked{*view.blocked_stage, view.blocked_action, view.blocked_reason};
  if (view.cooldown) return outcome::Cooldown{*view.cooldown};
  if (view.error) return outcome::Failed{i18n::Message::verbatim(*view.error)};
  return outcome::Failed{i18n::Message::tr("cap.image.err_unknown")};
}

}  // namespace gen_job

}  // namespace vestral_desktop::app
