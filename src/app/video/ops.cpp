/*
 * Starts and stops the video job and keeps the duration plan it depends on: without a plan there
 * is no clip length, and start_video() does nothing. frame() asks for a plan when the tab appears
 * or the catalog or defaults change. Each load carries the `plan_seq` of its start, and its result
 * is used only if that number is still current.
 */
#include "app/video/ops.h"

#include <QPointer>
#include <QString>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/defaults/ops.h"
#include "app/examples/ops.h"
#include "app/gen/remote_job.h"
#include "app/gen/runner.h"
#include "app/selection/ops.h"
#include "app/video/rules.h"
#include "data/unavailable.h"
#include "serve/gen_jobs.h"
#include "support/text.h"
#include "texts/i18n.h"

namespace vestral_desktop::app {

using data::domain::Domain;

namespace {

constexpr std::string_view PROMPT_INPUT = "input-video-prompt";
constexpr uint8_t VIDEO_SUB = 1;

}  // namespace

void VideoOps::start_video() {
  if (s_.job.running) return;
  const TextInput* in = d_.input(PROMPT_INPUT);
  const std::string prompt =
      in ? std::string(dessaro_core::text::trim(in->text().toStdString())) : std::string();
  const auto seconds = s_.chosen_seconds();
  if (prompt.empty() || !seconds) return;
  if (!d_.get<SelectionOps>().ensure_model_or_prompt(Domain::video)) return;

  VideoState& s = edit();
  // The previous video goes only after all checks have passed, so a refused start leaves it on the
  // page.
  s.result.reset();
  const uint64_t counter = s.job.begin();
  gen_remote::run_remote_job(
      d_, GenKind::Video, "/v1/videos", video::video_body(prompt, *seconds), counter,
      [](Desktop& d, const Done& done) { d.get<VideoOps>().set_result(done); });
}

void VideoOps::cancel_video() {
  if (!s_.job.running) return;
  VideoState& s = edit();
  GenLeftovers left = s.job.stop();
  // Set before the leftovers are reaped, so the page reads as stopped without waiting for the
  // engine.
  s.job.outcome = outcome::Stopped{};
  gen_job::reap(std::move(left));
}

void VideoOps::fill_video_example() { d_.get<ExamplesOps>().fill(examples::VIDEO); }

void VideoOps::pick_seconds(double seconds) {
  if (s_.job.running) return;
  edit().chosen = seconds;
}

bool VideoOps::video_tab_runnable() const {
  if (d_.get<SelectionOps>().state().media_sub != VIDEO_SUB) return false;
  return !data::unavailable::cell_unsupported(Domain::video, d_.get<DefaultsOps>().state().table,
                                              d_.get<CatalogOps>().state().models);
}

void VideoOps::ensure_media_plan() {
  if (!video_tab_runnable()) return;
  // A stored error counts as a plan too, so a failed load is not repeated until the plan is
  // dropped or marked stale.
  if (s_.plan && !s_.plan_stale) return;
  if (loading_ == s_.plan_seq) return;  // the newest load is still on its way
  // Raised before loading, so an older load still running is ignored when it returns.
  ++edit().plan_seq;
  load_video_plan();
}

void VideoOps::frame() {
  const bool shown =
      d_.page() == nav::Page::Image && d_.get<SelectionOps>().state().media_sub == VIDEO_SUB;
  const std::tuple<bool, uint64_t, uint64_t> seen{shown, d_.get<CatalogOps>().revision(),
                                                  d_.get<DefaultsOps>().revision()};
  // Stores the new values and compares the old ones: frames where nothing changed end here.
  if (std::exchange(seen_, seen) == seen) return;
  if (shown) ensure_media_plan();
}

void VideoOps::load_video_plan() {
  const uint64_t seq = s_.plan_seq;
  loading_ = seq;
  run_in_background(
      &d_,
      []() -> std::expected<VideoPlan, i18n::Message> {
        auto run = serve::jobs::plan_run("video");
        if (!run) return std::unexpected(i18n::Message::verbatim(run.error()));
        return video::parse_plan(run->out, run->err);
      },
      [seq](Desktop& d, std::expected<VideoPlan, i18n::Message> result) {
        VideoOps& ops = d.get<VideoOps>();
        // An older load must not clear the mark of a newer one, or ensure_media_plan() would start
        // a duplicate.
        if (ops.loading_ == seq) ops.loading_.reset();
        const VideoState& now = ops.state();
        if (now.plan_seq != seq) return;
        // A failed reload does not take the plan away from a running or shown video.
        if (!result && (now.job.running || now.result) && now.plan &&
            std::holds_alternative<VideoPlan>(*now.plan)) {
          // The state is not edited, so a plan marked stale stays stale and a later
          // ensure_media_plan() tries again.
          d.notify();
          return;
        }
        VideoState& s = ops.edit();
        s.plan_stale = false;
        if (result) {
          s.plan = PlanResult{std::move(*result)};
        } else {
          s.plan = PlanResult{std::move(result.error())};
        }
      });
}

void VideoOps::gen_defaults_reloaded() {
  VideoState& s = edit();
  // Outdates any load in flight, whichever branch follows.
  ++s.plan_seq;
  if (video_tab_runnable()) {
    ++s.plan_seq;
    // Loads directly, because ensure_media_plan() would keep a plan that is present and not marked
    // stale.
    return load_video_plan();
  }
  if (s.job.running) {
    // The running job keeps its plan on the page; the mark makes a later ensure_media_plan()
    // replace it.
    s.plan_stale = true;
  } else {
    s.plan.reset();
  }
}

void VideoOps::clear() {
  VideoState& s = edit();
  // The leftovers are taken out first and reaped last, once the page's own state is empty.
  GenLeftovers left = s.job.clear();
  s.result.reset();
  if (TextInput* in = d_.input(PROMPT_INPUT)) in->set_text({});
  gen_job::reap(std::move(left));
}

void VideoOps::end_run() {
  // The engine job goes on without the client: the next start picks it up again. Only a
  // pre-check still running is ended here and now.
  GenLeftovers left = s_.job.stop();
  // Unlike cancel_video() and clear(), this does not call reap(), which is what lets the engine
  // job go on.
  if (left.child) gen_job::terminate(std::move(*left.child), std::chrono::milliseconds(20), 25);
}

}  // namespace vestral_desktop::app
