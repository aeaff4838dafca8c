// Pure decisions of the fine-tuning wizard: where a followed job routes the page, what the poll
// does with one status answer, whether a submission may go, and the cost line's wording.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/finetune/state.h"

namespace vestral_desktop::app::finetune {

// The step the page opens on for a followed job or download; nothing: the step stays.
std::optional<FtStep> open_route(const FinetuneState& s);

// Consecutive failed status answers after which the poll gives up.
inline constexpr int POLL_FAILURE_LIMIT = 60;

// What the poll does with one status answer, given the failures in a row before it.
struct PollOutcome {
  int failures = 0;                  // in a row, after this answer
  bool give_up = false;              // the failure limit was reached: show the network text
  bool stop = false;                 // the job ended (or the poll gave up)
  std::optional<FtJob> job;          // the reply to store
  std::optional<FtStep> step;        // done: the done step
  bool set_error = false;            // failed: the page error becomes `error`
  std::optional<std::string> error;  // (absent: cleared)
};
PollOutcome poll_outcome(const std::expected<FtJob, i18n::Message>& answer, int failures_before);

// The confirm button acts only with a passed validation, the consent ticked, a merged file and a
// recipe, and while nothing else runs.
bool may_submit(const FinetuneState& s);
// Validation is refused while a submission, a validation or a download runs.
bool may_validate(const FinetuneState& s);

// The cost line's text key: an estimate of 0 sends no cap, so the line must not promise one.
std::string cost_key(uint64_t estimated_mc);

// The "{hours}" of the cost line: thousandths written as hours with two decimals (1500: "1.50").
std::string cost_hours(uint64_t mc);

// The fixed label of a fine-tuning capability; the same Chinese text in both languages.
std::string capability_label(std::string_view capability);
// The recipe list's sections: the six capabilities in their fixed order (those with recipes),
// then the recipes of any other capability (`capability` empty), then the capabilities without
// recipes in `coming_soon`.
struct RecipeSection {
  std::string capability;  // empty: the more-recipes section
  std::vector<const FtRecipe*> recipes;
};
struct RecipeSections {
  std::vector<RecipeSection> sections;
  std::vector<std::string> coming_soon;
};
RecipeSections recipe_sections(const std::vector<FtRecipe>& recipes);

// The progress step's status line key.
std::string status_key(const std::optional<FtJob>& job);
// "⏱ eta   📊 hint" with the empty parts left out.
std::string facts_line(const FtRecipe& r);
// The selected recipe, when it is in the list.
const FtRecipe* selected_recipe(const FinetuneState& s);

}  // namespace vestral_desktop::app::finetune
