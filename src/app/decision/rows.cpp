// What the decision feature adds to the shell's tables: the context, the question and the options,
// and its clear.
#include "app/core/desktop.h"
#include "app/decision/ops.h"

namespace vestral_desktop::app {

FeatureRows DecisionOps::rows() {
  constexpr auto edited = [](Desktop& d) { d.get<DecisionOps>().on_input_edited(); };
  static constexpr InputRow INPUTS[] = {
      {"input-decision-context",
       3,
       10,
       false,
       {},
       Placeholder::of_key("app.placeholder.decision_context"),
       nullptr,
       edited},
      {"input-decision-question", 1, 1, false, {}, Placeholder::of_group(1), nullptr, edited},
      {"input-decision-options", 2, 10, false, {}, Placeholder::of_group(2), nullptr, edited},
  };
  // A running decision job is stopped and reaped by the clear.
  static constexpr ClearRow CLEARS[] = {
      {data::domain::Domain::decision, ClearPlace::Frame,
       [](Desktop& d) { d.get<DecisionOps>().clear_decision(); },
       [](const Desktop&) { return false; }},
  };
  return {.inputs = INPUTS, .clears = CLEARS};
}

}  // namespace vestral_desktop::app
