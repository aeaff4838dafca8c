// Importing model files already on the machine through the engine: the panel's open flag and
// folds, the scan (once on the first visit to the models page), selection, dismissing and
// restoring candidates, one batch at a time of tied import jobs polled every 500 ms, its cancel,
// and the engine's list of imported models (a start-up refresh).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/core/feature.h"
#include "app/core/job_slot.h"
#include "app/import/state.h"
#include "serve/download_events.h"

namespace vestral_desktop::app {

class ImportOps : public FeatureOps<ImportState> {
 public:
  using FeatureOps::FeatureOps;

  void toggle_panel();
  void open() {
    if (!s_.open) toggle_panel();
  }
  void close() {
    if (s_.open) toggle_panel();
  }
  void toggle_fold_ignored() { edit().fold_ignored = !s_.fold_ignored; }
  void toggle_fold_rejected() { edit().fold_rejected = !s_.fold_rejected; }
  void toggle_delete_source();
  void cancel_move_confirm() { edit().move_confirm = false; }
  void dismiss_error() { edit().error.reset(); }

  void scan_by(bool by_user);
  // On entering the models page: the first scan of this run, unless something is busy.
  void auto_scan();
  void toggle_select(const std::string& path);
  std::vector<std::string> selected_valid() const;
  void set_ignored(std::vector<std::string> paths, bool ignored);
  void ignore_all_pending();

  void selected_now();
  void confirm_move();
  void import_do(std::vector<std::string> paths, bool move);
  void pick_files();
  // The files a dialog returned, with the batch generation current when it opened.
  void picked(const std::vector<std::filesystem::path>& paths, unsigned long long gen_at_open);
  void cancel_import();

  void imported_refresh_models();

  void end_run() override;

  JobSlot slot;

 private:
  // The running job's log, followed a poll at a time (on the work pool, one poll at a time).
  std::shared_ptr<download_events::Follow> follow_;
  struct Batch {
    std::vector<std::string> paths;
    bool move = false;
    unsigned long long gen = 0;
    size_t index = 0;
    std::vector<std::string> done;
  };
  void run_step(Batch batch);
  void poll(Batch batch, pid_t pid, int silent_ticks);
  void job_ended(Batch batch, pid_t pid, std::optional<i18n::Message> error);
  void end_batch(Batch batch, std::optional<i18n::Message> error);
  void apply_imported(const std::vector<std::string>& paths);
  bool current(unsigned long long gen) const { return s_.gen.is(gen); }
};

}  // namespace vestral_desktop::app
