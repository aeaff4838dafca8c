// The fine-tuning feature: opening the page, the tuned-model list, the wizard's steps, data files
// and validation, the submission with its 5-second status poll, job cancel, model delete and run,
// and the tuned-model download followed once a second. The download child runs in `dl_slot` so
// that a cancel or the tear-down can end it. Called by the fine-tuning page, page entry and the
// start-up table.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "app/core/feature.h"
#include "app/core/feature_rows.h"
#include "app/core/job_slot.h"
#include "app/finetune/state.h"
#include "serve/finetune_calls.h"

namespace vestral_desktop::app {

class FinetuneOps : public FeatureOps<FinetuneState> {
 public:
  // What the feature adds to the shell's tables (rows.cpp).
  static FeatureRows rows();
  using FeatureOps::FeatureOps;

  void ft_open();
  void ft_refresh_models();
  void ft_select_recipe(const std::string& id);
  void ft_goto(FtStep step);
  void ft_to_hub();
  void ft_pick_terms();
  // Saves the sample data file of the selected recipe's form in the export folder and opens it.
  void ft_download_sample();
  // Adds a chosen file (the dialog's answer); a path already listed is not added twice.
  void ft_add_file(std::string display, std::string path);
  void ft_remove_terms_file(size_t index);
  void ft_clear_validation();
  void ft_validate();
  void ft_set_xborder(bool ok);
  void ft_confirm_submit();
  void ft_cancel_job();
  void ft_delete_model(const std::string& id);
  // A model of a capability becomes that capability's choice and its page opens; one of any other
  // category is only loaded into the engine server.
  void ft_run_model(const std::string& model, const std::string& category);
  void ft_download(const std::string& job);
  void ft_cancel_download();
  void dismiss_error() { edit().ft_error.reset(); }

  void tear_down(TearDownStep step) override;

  JobSlot dl_slot;
  std::optional<serve::finetune::DownloadWatch> dl_watch;  // the download's log, a tick at a time
  // The status poll's and the download check's periods (tests shorten them).
  std::chrono::milliseconds poll_period{5000};
  std::chrono::milliseconds download_tick{1000};

 private:
  void set_step(FinetuneState& s, FtStep step);
  void reset_validation(FinetuneState& s);
  void poll(std::string job, uint64_t gen, int failures);
  void download_check(uint64_t gen);
  void download_ended(uint64_t gen, bool success, std::optional<std::string> message);

  // The generation whose status poll gave up after failing in a row; reopening the page follows
  // that job again.
  std::optional<uint64_t> poll_lost_;
};

}  // namespace vestral_desktop::app
