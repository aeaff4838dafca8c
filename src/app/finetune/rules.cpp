/*
 * Turns the wizard's state and the status answers into decisions that the caller applies: steps
 * and flags for routing and polling, and text keys or finished strings for display. Nothing here
 * changes the state it is given. The recipe functions hand out pointers into the caller's recipe
 * vector, so their results hold only while that vector stays unchanged.
 */
#include "app/finetune/rules.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace vestral_desktop::app::finetune {

std::optional<FtStep> open_route(const FinetuneState& s) {
  // A download outranks the job's status, so a running job with `ft_dl_job` set still opens Done.
  // A job that is neither done nor running leaves the step alone.
  if (s.ft_dl_job || (s.ft_job && s.ft_job->status == "done")) return FtStep::Done;
  if (s.ft_job && s.ft_job->running()) return FtStep::Progress;
  return std::nullopt;
}

PollOutcome poll_outcome(const std::expected<FtJob, i18n::Message>& answer, int failures_before) {
  PollOutcome out;
  if (!answer) {
    out.failures = failures_before + 1;
    // With 59 failures before it, this one makes 60 and gives up. A good answer leaves `failures`
    // at its default 0, which restarts the count.
    out.give_up = out.failures >= POLL_FAILURE_LIMIT;
    out.stop = out.give_up;
    return out;
  }
  out.job = *answer;
  const std::string& status = answer->status;
  if (status == "done") {
    out.step = FtStep::Done;
    out.stop = true;
  } else if (status == "failed") {
    // The flag tells a failure without text, which clears the page error, from outcomes that leave
    // the error untouched.
    out.set_error = true;
    out.error = answer->error;
    out.stop = true;
  } else if (status == "canceled") {
    out.stop = true;
  }
  return out;
}

bool may_submit(const FinetuneState& s) {
  return !s.ft_submitting && !s.ft_validating && !s.ft_dl_job && s.ft_validation &&
         s.ft_validation->ok && s.ft_xborder_ok && s.ft_data_file && s.ft_recipe;
}

bool may_validate(const FinetuneState& s) {
  return !s.ft_submitting && !s.ft_validating && !s.ft_dl_job;
}

std::string cost_key(uint64_t estimated_mc) {
  return estimated_mc == 0 ? "finetune.cost_by_usage" : "finetune.cost_estimate";
}

std::string cost_hours(uint64_t mc) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(mc) / 1000.0);
  return buf;
}

namespace {
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> CAPABILITIES{{
    {"chat", "对话"},
    {"translate", "翻译"},
    {"transcribe", "转录"},
    {"ocr", "OCR"},
    {"search", "检索"},
    {"code", "编程"},
}};
}  // namespace

std::string capability_label(std::string_view capability) {
  for (const auto& [cap, label] : CAPABILITIES)
    if (cap == capability) return std::string(label);
  return "微调";
}

// Given one ocr recipe and one of an unlisted capability, `sections` holds ocr and then the
// unnamed section, and the other five capabilities go to `coming_soon`.
RecipeSections recipe_sections(const std::vector<FtRecipe>& recipes) {
  RecipeSections out;
  for (const auto& [cap, label] : CAPABILITIES) {
    RecipeSection sec{std::string(cap), {}};
    for (const FtRecipe& r : recipes)
      if (r.capability == cap) sec.recipes.push_back(&r);
    if (sec.recipes.empty())
      out.coming_soon.emplace_back(cap);
    else
      out.sections.push_back(std::move(sec));
  }
  RecipeSection more;
  for (const FtRecipe& r : recipes) {
    const bool known = std::any_of(CAPABILITIES.begin(), CAPABILITIES.end(),
                                   [&](const auto& c) { return c.first == r.capability; });
    if (!known) more.recipes.push_back(&r);
  }
  if (!more.recipes.empty()) out.sections.push_back(std::move(more));
  return out;
}

std::string status_key(const std::optional<FtJob>& job) {
  // The phase outranks the status; one outside these three falls through to the status check.
  if (job && job->phase) {
    for (const char* p : {"uploading", "converting", "training"})
      if (*job->phase == p) return std::string("finetune.phase.") + p;
  }
  if (job && job->status == "training") return "finetune.status.training";
  return "finetune.status.queued";
}

std::string facts_line(const FtRecipe& r) {
  std::string out;
  if (!r.eta_text.empty()) out = "⏱ " + r.eta_text;
  if (!r.data_hint.empty()) out += (out.empty() ? "" : "   ") + std::string("📊 ") + r.data_hint;
  return out;
}

const FtRecipe* selected_recipe(const FinetuneState& s) {
  if (!s.ft_recipe) return nullptr;
  for (const FtRecipe& r : s.ft_recipes)
    if (r.id == *s.ft_recipe) return &r;
  return nullptr;
}

}  // namespace vestral_desktop::app::finetune
