/*
 * Turns the state of a generation job into the translated lines the pages show. `page_status`
 * picks the path: a running job gets progress words, an ended one the words for its outcome, and
 * an SVG job goes to the `image_svg` functions for both. Those handle what is particular to SVG
 * and leave other outcomes to `outcome_text_with`. No state is kept here, so the caller passes in
 * the elapsed time.
 */
#include "views/image/texts.h"

#include <QChar>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "support/text.h"
#include "texts/i18n.h"

namespace vestral_desktop::views::image {

namespace {

// Rounded half away from zero, written out in full: a value past what an integer type holds
// (an estimate of 1e21 s) is still that many seconds, not a wrapped-around count.
std::string whole(double v) {
  // Written as a negation so that NaN, which fails every comparison, also gives "0" along with
  // zero and negatives.
  if (!(v > 0)) return "0";
  if (!std::isfinite(v)) return "0";
  std::array<char, 320> digits{};  // the largest double has 309 digits
  // `%.0f` alone would normally round a tie to the even digit, making 2.5 "2"; rounding first
  // gives "3".
  std::snprintf(digits.data(), digits.size(), "%.0f", std::round(v));
  return digits.data();
}

std::string with_elapsed(std::string text, bool started, uint64_t elapsed_s) {
  if (started && elapsed_s > 0)
    text += i18n::trf("cap.image.elapsed", {{"s", std::to_string(elapsed_s)}});
  return text;
}

std::string image_progress(const app::ImageView& v) {
  // Tested before the step, so a view that still holds a step count shows the check or write words
  // instead.
  if (v.stage == "check") return std::string(i18n::tr("cap.image.stage.check"));
  if (v.stage == "write") return std::string(i18n::tr("cap.image.stage.write"));
  if (v.step) {
    std::string text = i18n::trf("cap.image.stage.step", {{"i", std::to_string(v.step->step)},
                                                          {"n", std::to_string(v.step->steps)}});
    // The limit applies to the unrounded estimate: 0.6 s is left out although it would round to 1,
    // while 1.5 s reads as 2.
    if (v.step->eta_s && *v.step->eta_s >= 1)
      text += i18n::trf("cap.image.eta", {{"s", whole(*v.step->eta_s)}});
    return text;
  }
  return before_steps_text(v);
}

}  // namespace

std::string before_steps_text(const app::ImageView& v) {
  if (v.part && v.part->stage == "vae_encode" && v.part->total > 0)
    return std::string(i18n::tr("cap.gen.stage.reference"));
  // A job with no stage yet counts as filtering; a stage not named here falls through to the
  // "prepare" text.
  if (!v.stage || v.stage == "guard" || v.stage == "filter")
    return std::string(i18n::tr("cap.image.stage.filter"));
  if (v.stage == "switching") return std::string(i18n::tr("cap.gen.stage.switching"));
  return std::string(i18n::tr("cap.image.stage.prepare"));
}

std::string outcome_text_with(const app::Outcome& outcome, const OutcomeKeys& keys) {
  using namespace app::outcome;
  if (const auto* c = std::get_if<Cooldown>(&outcome)) {
    // A wait that comes out as 0 minutes is still shown as 1.
    const uint64_t m = std::max<uint64_t>(1, dessaro_core::text::minutes_up(c->retry_after_s));
    return i18n::trf("cap.image.cooldown", {{"m", std::to_string(m)}});
  }
  if (const auto* f = std::get_if<Failed>(&outcome))
    return i18n::trf(keys.error, {{"e", breakable(f->message.to_text())}});
  if (std::holds_alternative<Stopped>(outcome)) return std::string(i18n::tr("cap.image.stopped"));
  // `std::get` throws on any other alternative, so a new kind of outcome needs its own branch
  // above this line.
  const auto& b = std::get<Blocked>(outcome);
  // The action outranks the stage: an output block that asks for a new seed gets the seed text.
  if (b.action == "change_seed") return std::string(i18n::tr(keys.blocked_seed));
  if (b.stage == "output") return std::string(i18n::tr(keys.blocked_output));
  if (b.stage == "reference")
    return std::string(i18n::tr(b.reason == "face" ? "cap.gen.blocked.reference_face"
                                                   : "cap.gen.blocked.reference"));
  return std::string(i18n::tr(keys.blocked_prompt));
}

std::optional<std::string> page_status(const app::GenJob& job, bool last_svg, bool svg_mode,
                                       bool started, uint64_t elapsed_s) {
  if (!job.running) {
    // An outcome shows only in the mode that produced it; progress, below, shows in either mode.
    if (last_svg != svg_mode || !job.outcome) return std::nullopt;
    return last_svg ? image_svg::outcome_text(*job.outcome)
                    : outcome_text_with(*job.outcome, IMAGE_OUTCOME_KEYS);
  }
  if (last_svg) return image_svg::progress_text(job.view, started, elapsed_s);
  return with_elapsed(image_progress(job.view), started, elapsed_s);
}

std::string done_caption(const app::Done& done) {
  const std::string label =
      done.label.empty() ? std::string(i18n::tr("cap.image.label_fallback")) : done.label;
  return i18n::trf("cap.image.done", {{"label", label}, {"s", whole(done.seconds)}});
}

std::pair<double, double> preview_box(app::Dims dims) {
  // Raising each side to at least 1 keeps the divisions below defined: 0 x 0 gives a 512 x 512
  // box.
  const double w = std::max<uint32_t>(1, dims.first), h = std::max<uint32_t>(1, dims.second);
  // For example, 1024 x 768 gives 512 x 384, and 768 x 1024 gives 384 x 512.
  if (w >= h) return {512.0, 512.0 * h / w};
  return {512.0 * w / h, 512.0};
}

}  // namespace vestral_desktop::views::image

namespace vestral_desktop::views::image_svg {

std::string progress_text(const app::ImageView& view, bool started, uint64_t elapsed_s) {
  // Stays in place when the stage is unset or is none of the three below.
  const char* key = "cap.svg.stage.look";
  if (view.stage == "check") key = "cap.image.stage.check";
  if (view.stage == "write") key = "cap.image.stage.write";
  if (view.stage == "draw") key = "cap.svg.stage.draw";
  std::string text(i18n::tr(key));
  if (started && elapsed_s > 0)
    text += i18n::trf("cap.image.elapsed", {{"s", std::to_string(elapsed_s)}});
  return text;
}

std::string outcome_text(const app::Outcome& outcome) {
  using namespace app::outcome;
  if (const auto* f = std::get_if<Failed>(&outcome)) {
    // The engine words these two failures in Chinese; they are the Chinese texts of our own keys,
    // so they show in the interface language.
    if (f->message.is_verbatim()) {
      for (const char* key : {"cap.svg.invalid", "cap.svg.unfinished"}) {
        // The match is on the exact text: if the Chinese entry and the engine's wording differ at
        // all, the failure is shown through the general error text instead.
        if (f->message.key() == i18n::entry(key).zh) return std::string(i18n::tr(key));
      }
    }
  }
  if (const auto* b = std::get_if<Blocked>(&outcome)) {
    if (b->stage == "output") return std::string(i18n::tr("cap.svg.blocked.output"));
    if (b->stage == "reference")
      return std::string(
          i18n::tr(b->reason == "face" ? "cap.svg.blocked.input_face" : "cap.svg.blocked.input"));
  }
  return image::outcome_text_with(outcome, image::IMAGE_OUTCOME_KEYS);
}

}  // namespace vestral_desktop::views::image_svg
