// What the research feature adds to the shell's tables: the proof input, what entering the page
// reads and the busy dots of its tabs.
#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app/gen_defaults/ops.h"
#include "app/research/ops.h"

namespace vestral_desktop::app {

FeatureRows ResearchOps::rows() {
  static constexpr InputRow INPUTS[] = {
      {"input-research-proof",
       4,
       14,
       false,
       {},
       Placeholder::of_key("cap.research.prove.placeholder")},
  };
  // The science tab is a conversation; the other research tabs read the generation defaults.
  static constexpr PageEntryRow ENTRIES[] = {
      {nav::Page::Research,
       [](Desktop& d, bool changed) {
         if (!d.get<ConvoOps>().show_active_pane() && changed) d.get<GenDefaultsOps>().reload();
       }},
  };
  static constexpr BusyRow BUSY[] = {
      {"prove", [](const Desktop& d) { return d.get<ResearchOps>().state().prove_busy; }},
      {"deep_research", [](const Desktop& d) { return d.get<ResearchOps>().state().smoke_busy; }},
  };
  return {.inputs = INPUTS, .page_entries = ENTRIES, .busy = BUSY};
}

}  // namespace vestral_desktop::app
