// The life-science runs: the page's numbers and sequence (typed, or a chosen FASTA file) become
// one tied engine job, watched every 200 ms; its output becomes a score, a continuation or a
// failure text. The job's files live in a private folder under the data root and are removed when
// the run ends, is stopped or fails to start. The only writer of DnaState.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

#include "app/core/feature.h"
#include "app/core/job_slot.h"
#include "app/core/job_watch.h"
#include "app/dna/state.h"

namespace vestral_desktop::app {

class DnaOps : public FeatureOps<DnaState> {
 public:
  using FeatureOps::FeatureOps;

  void start_dna();
  void cancel_dna();
  void clear_dna();
  void set_dna_mode(DnaMode mode);
  void pick_dna_file();
  // The step after the dialog (tests call it directly).
  void chose_dna_file(const std::filesystem::path& path);
  void remove_dna_file();
  void toggle_more();
  void fill_dna_example();
  void clear_error();
  bool life_science_available() const;
  // The model the page runs and shows results for.
  std::string page_model() const;
  // The shown result: only while its model is the page's model.
  const dna::DnaResult* shown_result() const;

  void end_run() override;

  // "tmp/dna" under the data root.
  static std::filesystem::path run_dir();
  static DnaRound round_for(uint64_t counter, bool fasta);
  // The folder, made private (0700) when missing; refused when it is a link or not ours.
  static std::expected<void, std::error_code> ensure_run_dir();

  // The run's child, read-only (tests check a stopped run holds none, so no watch can report).
  const JobSlot& slot() const { return slot_; }

 private:
  Taken stop();
  void adopt(uint64_t gen, std::optional<dessaro_core::process::Child> child, DnaRound round,
             std::string model, std::string error);
  void finish(uint64_t gen, JobEnd end, DnaRound round, std::string model);

  JobSlot slot_;
  int64_t shown_secs_ = -1;
};

}  // namespace vestral_desktop::app
