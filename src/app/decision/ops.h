// The decision page's runs: the request built from the page's three inputs goes to the engine's
// decision model as a tied job, watched every 200 ms until it ends; its reply becomes the page's
// answer or error. One run at a time; a stop or clear hands the child and its logs to a reaper.
// The only writer of DecisionState.
#pragma once

#include "app/core/feature.h"
#include "app/core/job_slot.h"
#include "app/core/job_watch.h"
#include "app/decision/state.h"

namespace vestral_desktop::app {

class DecisionOps : public FeatureOps<DecisionState> {
 public:
  using FeatureOps::FeatureOps;

  void start_decision();
  void cancel_decision();
  // The workspace clear: stops a run, forgets the answer and empties the inputs; the kind stays.
  void clear_decision();
  void set_decision_kind(decision::DecisionKind kind);
  // An input changed: a shown answer or error goes (never during a run). True when one went.
  bool on_input_edited();

  void end_run() override;

  // The names of a run's logs (nothing is created).
  static std::optional<DecisionRound> round_for(uint64_t counter);

  // The run's child, read-only (tests check a stopped run holds none, so no watch can report).
  const JobSlot& slot() const { return slot_; }

 private:
  Taken stop();
  void adopt(uint64_t gen, std::optional<dessaro_core::process::Child> child, DecisionRound round,
             std::vector<std::string> options, decision::DecisionKind kind,
             std::string spawn_error);
  void finish(uint64_t gen, JobEnd end, DecisionRound round, std::vector<std::string> options,
              decision::DecisionKind kind);

  JobSlot slot_;
  int64_t shown_secs_ = -1;
};

}  // namespace vestral_desktop::app
