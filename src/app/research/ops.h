// The research page: which sub-tab is current and which model runs it (other features ask here),
// the tab switch with its resets, and the two one-shot engine runs of the page, the code proof and
// the tool-calling self test. The only writer of ResearchState.
//
// The runs have no time limit: a proof may take long. A hung engine would leave the page busy for
// good, so each run has a stop, as the page's other runs do; it kills the command and drops its
// result. Quitting also kills and reaps a command that hangs.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/feature.h"
#include "app/research/state.h"
#include "data/engine_defaults.h"
#include "support/cancel.h"

namespace vestral_desktop::app {

class ResearchOps : public FeatureOps<ResearchState> {
 public:
  using FeatureOps::FeatureOps;

  // The effective tab: the stored one when it names a shown row, else "deep_research".
  std::optional<std::string> research_tab() const;
  void set_research_tab(const std::string& tab);
  // The engine's research features (id, label) in its order.
  std::vector<std::pair<std::string, std::string>> research_tabs() const;
  const data::engine_defaults::SlotPick* research_sub_slot() const;
  // The model that runs the current tab; empty for none.
  std::string research_tab_model() const;
  // The deep-research tab's model, whatever tab is current.
  std::string deep_research_model() const;
  std::vector<std::string> research_installed_sub_models() const;
  bool life_science_offered() const;
  std::optional<std::string> life_science_installed() const;

  void run_research_prove();
  void run_research_smoke();
  // End a running proof or self test: the page is idle at once and the run's result is dropped.
  void stop_research_prove();
  void stop_research_smoke();

  // The results as the page shows them: only while their model is the page's model.
  const research::ProveOut* shown_prove() const;
  const research::SmokeVerdict* shown_smoke() const;

 private:
  dessaro_core::cancel::Cancel prove_cancel_;
  dessaro_core::cancel::Cancel smoke_cancel_;
};

}  // namespace vestral_desktop::app
