// Model selection: the gate every capability passes before it runs, the ready count, the
// default-model switch with its landing, and the one-time move of legacy overrides into the
// engine's slot defaults. Reads the catalog, the engine defaults and the preferences through a
// `selection::Picture`; called by every run starter, the tray, the model menus and the refreshes
// that change its inputs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/core/feature.h"
#include "app/selection/state.h"

namespace vestral_desktop::app {

class SelectionOps : public FeatureOps<SelectionState> {
 public:
  using FeatureOps::FeatureOps;

  // The inputs of the resolution rules as the features hold them now.
  selection::Picture picture() const;

  // True when the capability may start; otherwise it may be recorded as waiting for a model.
  bool ensure_model_or_prompt(data::domain::Domain d);
  void dismiss_gate();
  void dismiss_switch_error();
  // A switch of `cap`'s model (or of an imported model's capability) failed with `text`.
  void note_switch_error(data::domain::Domain cap, std::string text);
  // The capability waiting for a model stops waiting once its model is ready.
  void clear_gate_if_ready();
  void recompute_ready_count();
  // Re-resolves the capability of the engine's loaded model (kept in the engine state).
  void resolve_loaded_model();
  // The note under a page's tabs: why the shown row cannot run here; none when it can.
  std::optional<std::string> here_unavailable(data::domain::Domain d) const;

  void set_capability_model(data::domain::Domain d, const std::string& model);
  void start_using(data::domain::Domain d, const std::string& model);
  void open_capability(data::domain::Domain d, const selection::Landing& landing);

  void migrate_local_overrides();

  // The sub-page fields the capability pages' tabs switch.
  void set_voice_sub(uint8_t n);
  void set_media_sub(uint8_t n);
  void set_vision_tab(uint8_t n);
  // Stores the tab only; the switch itself (gate, notes, scroll) is ResearchOps::set_research_tab.
  void set_research_tab(const std::string& tab);

 private:
  // The fine-tuned and imported lists in the form the rules read, rebuilt when their features
  // change; pictures borrow them.
  void refresh_local_models() const;

  std::string current_model_for_switch(data::domain::Domain cap,
                                       const std::optional<std::string>& slot) const;

  mutable std::vector<selection::LocalModel> ft_models_;
  mutable std::vector<selection::LocalModel> imported_models_;
  mutable uint64_t ft_revision_ = ~uint64_t(0);
  mutable uint64_t imported_revision_ = ~uint64_t(0);
};

}  // namespace vestral_desktop::app
