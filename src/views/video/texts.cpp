/*
 * Turns the state of a video job or plan into translated sentences, without touching a widget.
 * While a job runs, status_text goes through progress_text, which starts from the line for the
 * current stage and appends the elapsed time and a remark when the view is marked slow. Once the
 * job has stopped, its outcome is worded instead. The costs before a run and the finished result
 * have builders of their own, and nothing is kept between calls.
 */
#include "views/video/texts.h"

#include <algorithm>

#include "app/video/rules.h"
#include "support/text.h"
#include "texts/i18n.h"

namespace vestral_desktop::views::video {

namespace {

using app::video::seconds_text;

// Whole minutes of `s` seconds, rounded up, at least 1.
uint64_t minutes_up(double s) { return std::max<uint64_t>(1, dessaro_core::text::minutes_up(s)); }

std::string step_line(const app::ImageView& v) {
  // A tick is preferred to a step when both are set. One of them must be set, which stage_line
  // tests before calling.
  const auto& p = v.tick ? v.tick : v.step;
  // `step` counts finished steps, so 3 of 8 reads as step 4 of 8, while 8 of 8 falls through to
  // the decode line.
  if (p->step < p->steps) {
    std::string text = i18n::trf("cap.video.stage.step", {{"i", std::to_string(p->step + 1)},
                                                          {"n", std::to_string(p->steps)}});
    if (p->eta_s && *p->eta_s >= 1)
      text += i18n::trf("cap.video.eta", {{"m", std::to_string(minutes_up(*p->eta_s))}});
    return text;
  }
  return std::string(i18n::tr(v.slow ? "cap.video.stage.decode_plain" : "cap.video.stage.decode"));
}

std::string stage_line(const app::ImageView& v) {
  // The two named stages win even if a tick or step is still set.
  if (v.stage == "check") return std::string(i18n::tr("cap.video.stage.check"));
  if (v.stage == "write") return std::string(i18n::tr("cap.image.stage.write"));
  if (v.tick || v.step) return step_line(v);
  return image::before_steps_text(v);
}

}  // namespace

std::string progress_text(const app::ImageView& view, bool started, uint64_t elapsed_s) {
  std::string text = stage_line(view);
  if (started && elapsed_s > 0)
    text += i18n::trf("cap.image.elapsed", {{"s", std::to_string(elapsed_s)}});
  if (view.slow) text += i18n::tr("cap.video.slow");
  return text;
}

std::optional<std::string> status_text(const app::GenJob& job, uint64_t elapsed_s) {
  if (job.running) return progress_text(job.view, job.started.has_value(), elapsed_s);
  if (job.outcome) return image::outcome_text_with(*job.outcome, VIDEO_OUTCOME_KEYS);
  return std::nullopt;
}

std::vector<std::string> cost_lines(const app::VideoPlan& plan, std::optional<double> secs) {
  std::vector<std::string> out;
  if (secs) {
    const std::string s = seconds_text(*secs);
    // The estimate holds for one clip length only; another length gets the line without minutes.
    // The upper bound is rounded up, so 310 s reads as 6.
    if (plan.estimate && plan.estimate->seconds == *secs) {
      out.push_back(
          i18n::trf("cap.video.before_known", {{"s", s},
                                               {"lo", std::to_string(plan.estimate->min_s / 60)},
                                               {"hi", std::to_string(dessaro_core::text::minutes_up(
                                                          uint64_t{plan.estimate->max_s}))}}));
    } else {
      out.push_back(i18n::trf("cap.video.before_unknown", {{"s", s}}));
    }
  }
  // Does not depend on `secs`, so the memory line can stand alone.
  if (plan.tier_64g)
    out.push_back(i18n::trf("cap.video.mem_64g", {{"gb", std::to_string(plan.peak_gb)},
                                                  {"s", seconds_text(plan.max_seconds)}}));
  return out;
}

std::string done_line(const app::Done& done) {
  const std::string label =
      done.label.empty() ? std::string(i18n::tr("cap.image.label_fallback")) : done.label;
  return i18n::trf("cap.video.done",
                   {{"label", label}, {"m", std::to_string(minutes_up(done.seconds))}});
}

}  // namespace vestral_desktop::views::video
