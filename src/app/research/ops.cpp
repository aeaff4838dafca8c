/*
 * Guards, starts and stops the page's two engine runs, and answers which model applies from the
 * selection's picture and the engine defaults table. A start checks its busy flag and model,
 * clears the old result, takes a fresh cancel token and gives copies of its inputs to the
 * background step. The completion steps write through edit(), but only while their token is not
 * cancelled. Each result is stored with the model that produced it, and the shown_ methods compare
 * that model with the current tab's.
 */
#include "app/research/ops.h"

#include <spdlog/spdlog.h>

#include "app/capability/ops.h"
#include "app/convo/ops.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/defaults/ops.h"
#include "app/dna/ops.h"
#include "app/selection/ops.h"
#include "app/selection/rules.h"
#include "data/text.h"
#include "serve/argv.h"
#include "serve/runners.h"

namespace vestral_desktop::app {

using data::domain::Domain;

std::optional<std::string> ResearchOps::research_tab() const {
  return selection::pick_research_tab(d_.get<SelectionOps>().state().research_tab);
}

void ResearchOps::set_research_tab(const std::string& tab) {
  SelectionOps& sel = d_.get<SelectionOps>();
  // Compared with the effective tab and not the stored one, so choosing the tab that is already
  // shown as a fallback takes the short path, yet is still stored.
  const auto effective = research_tab();
  if (effective && *effective == tab) {
    // The same tab again: it already reads as this one, so the gate, the life-science error and
    // the scroll position stay as they are.
    sel.set_research_tab(tab);
    d_.notify();
    return;
  }
  // A research page's gate closes with the tab it was opened for, together with the notice of a
  // model that cannot run here (as a dismissal of the gate does); another page's gate stays.
  const auto awaiting = sel.state().gate_awaiting;
  if (awaiting == Domain::research || awaiting == Domain::life_science)
    d_.get<CapabilityOps>().dismiss_gate();
  sel.set_research_tab(tab);
  d_.get<DnaOps>().clear_error();
  Q_EMIT d_.content_to_top();
  // Only the science tab is a conversation, so only it has to tell the conversation feature that
  // its pane is now visible.
  if (tab == "science") d_.get<ConvoOps>().pane_shown(nav::Pane::Science);
  d_.notify();
}

std::vector<std::pair<std::string, std::string>> ResearchOps::research_tabs() const {
  const auto& features = d_.get<DefaultsOps>().state().table.features_of("research");
  return {features.begin(), features.end()};
}

const data::engine_defaults::SlotPick* ResearchOps::research_sub_slot() const {
  return selection::research_sub_slot(d_.get<SelectionOps>().picture());
}

// Without a tab, or on "deep_research", the research domain's choice applies; "life_science" has a
// domain of its own. Every other tab takes its sub slot's run id, and gives an empty string when
// there is no slot or the slot has no id.
std::string ResearchOps::research_tab_model() const {
  const auto p = d_.get<SelectionOps>().picture();
  const auto tab = research_tab();
  if (!tab || *tab == "deep_research") return selection::model_for(p, Domain::research);
  if (*tab == "life_science") return selection::model_for(p, Domain::life_science);
  const auto* slot = selection::research_sub_slot(p);
  return slot && slot->run_id ? *slot->run_id : std::string();
}

std::string ResearchOps::deep_research_model() const {
  return selection::model_for(d_.get<SelectionOps>().picture(), Domain::research);
}

std::vector<std::string> ResearchOps::research_installed_sub_models() const {
  return selection::research_installed_sub_models(d_.get<SelectionOps>().picture());
}

bool ResearchOps::life_science_offered() const {
  return d_.get<DefaultsOps>().state().table.ability("life_science") != nullptr;
}

// Stricter than life_science_offered, which needs only the ability's row: here the model must also
// be installed and have a run id.
std::optional<std::string> ResearchOps::life_science_installed() const {
  const auto* slot = d_.get<DefaultsOps>().state().table.ability("life_science");
  if (slot && slot->model_installed && slot->run_id) return slot->run_id;
  return std::nullopt;
}

// Starts a proof of the typed statement with the current tab's model. Each check that fails
// returns before the state is touched, so a refused start leaves the previous result on the page.
void ResearchOps::run_research_prove() {
  if (s_.prove_busy) return;
  const std::string model = research_tab_model();
  if (model.empty()) return;
  // May prompt for a model, so it comes before the statement is looked at: with no usable model
  // the prompt appears even if the input is empty.
  if (!d_.get<SelectionOps>().ensure_model_or_prompt(Domain::research)) return;
  const TextInput* in = d_.input("input-research-proof");
  // A missing input counts as empty text, and a statement of blanks alone is trimmed to nothing
  // and starts no run.
  const std::string statement(data::text::trim(in ? in->text().toStdString() : std::string()));
  if (statement.empty()) return;
  ResearchState& s = edit();
  s.prove_busy = true;
  s.prove_result.reset();
  // A new token for every run, since the old one may already be cancelled. It must be assigned
  // before the lambdas below copy it, as the stop reaches the run through those copies.
  prove_cancel_ = {};
  run_in_background(
      &d_,
      [model, statement, cancel = prove_cancel_] {
        // Values the engine command would refuse are caught before it is started, and the refusal
        // is shown as the raw answer.
        if (auto refused = serve::engine::refused_values({model, statement}))
          return research::ProveOut{research::ProveOut::Kind::Raw, refused->to_text()};
        auto out = serve::engine::engine_run({"--json", "run", model, statement},
                                             serve::engine::NO_TIME_LIMIT, &cancel);
        if (!out) return research::ProveOut{research::ProveOut::Kind::Raw, out.error().to_text()};
        return research::parse_prove(*out);
      },
      [model, cancel = prove_cancel_](Desktop& d, research::ProveOut result) {
        // The stop has already cleared the busy flag, and a new run may have begun since; writing
        // here would end that run's busy state and show an old result.
        if (cancel.is_cancelled()) return;
        ResearchState& done = d.get<ResearchOps>().edit();
        done.prove_busy = false;
        done.prove_result = std::pair{model, std::move(result)};
      },
      // Shown as an engine run that failed: the words of what failed, as the raw answer.
      on_failure([model, cancel = prove_cancel_](Desktop& d, const i18n::Message& why) {
        if (cancel.is_cancelled()) return;
        ResearchState& done = d.get<ResearchOps>().edit();
        done.prove_busy = false;
        done.prove_result =
            std::pair{model, research::ProveOut{research::ProveOut::Kind::Raw, why.to_text()}};
      }));
}

// Tests the deep-research model whatever tab is open, where run_research_prove follows the current
// tab. The guards come in the same order, without a text to check.
void ResearchOps::run_research_smoke() {
  if (s_.smoke_busy) return;
  const std::string model = deep_research_model();
  if (model.empty()) return;
  if (!d_.get<SelectionOps>().ensure_model_or_prompt(Domain::research)) return;
  ResearchState& s = edit();
  s.smoke_busy = true;
  s.smoke_result.reset();
  smoke_cancel_ = {};
  run_in_background(
      &d_,
      [model, cancel = smoke_cancel_] {
        if (auto refused = serve::engine::refused_values({model})) {
          spdlog::warn("科研冒烟失败：{}", refused->to_text());
          return research::SmokeVerdict::failed();
        }
        auto out = serve::engine::engine_run({"--json", "bench", model, "--preset", "tools"},
                                             serve::engine::NO_TIME_LIMIT, &cancel);
        // Checked before the error, so a run the user stopped is not logged as a failure; the
        // verdict returned here is dropped by the completion step.
        if (cancel.is_cancelled()) return research::SmokeVerdict::failed();
        if (!out) {
          spdlog::warn("科研冒烟失败：{}", out.error().to_text());
          return research::SmokeVerdict::failed();
        }
        return research::verdict(*out);
      },
      [model, cancel = smoke_cancel_](Desktop& d, research::SmokeVerdict result) {
        if (cancel.is_cancelled()) return;
        ResearchState& done = d.get<ResearchOps>().edit();
        done.smoke_busy = false;
        done.smoke_result = std::pair{model, std::move(result)};
      },
      on_failure([model, cancel = smoke_cancel_](Desktop& d, const i18n::Message&) {
        // As on success, a stopped run leaves the state alone even when its background step
        // failed.
        if (cancel.is_cancelled()) return;
        ResearchState& done = d.get<ResearchOps>().edit();
        done.smoke_busy = false;
        done.smoke_result = std::pair{model, research::SmokeVerdict::failed()};
      }));
}

void ResearchOps::stop_research_prove() {
  if (!s_.prove_busy) return;
  // Cancelling makes the completion steps drop the result, so the flag can be cleared here without
  // waiting for the command to end.
  prove_cancel_.cancel();
  edit().prove_busy = false;
}

void ResearchOps::stop_research_smoke() {
  if (!s_.smoke_busy) return;
  smoke_cancel_.cancel();
  edit().smoke_busy = false;
}

// Points into the state, so the result is valid only until the next start resets it. Switching to
// a tab with another model hides the result without deleting it, and it shows again on return.
const research::ProveOut* ResearchOps::shown_prove() const {
  if (!s_.prove_result || s_.prove_result->first != research_tab_model()) return nullptr;
  return &s_.prove_result->second;
}

const research::SmokeVerdict* ResearchOps::shown_smoke() const {
  if (!s_.smoke_result || s_.smoke_result->first != research_tab_model()) return nullptr;
  return &s_.smoke_result->second;
}

}  // namespace vestral_desktop::app
