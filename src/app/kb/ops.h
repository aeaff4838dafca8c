// The knowledge-base feature: lists, adds, estimates, indexes (a tied job followed every 2 s
// through its progress file), cancels and removes knowledge bases, and runs the knowledge
// search. The only writer of KbState. Called by the search page, the start-up table, the search
// input's Enter, the workspace clear and the model gate of other pages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/feature.h"
#include "app/kb/state.h"

namespace vestral_desktop::app {

namespace kb {
struct IndexRun;
}

class KbOps : public FeatureOps<KbState> {
 public:
  explicit KbOps(Desktop& d);
  ~KbOps() override;

  void refresh_kbs();
  void kb_add_folder();
  // Adds the folder without the dialog (the dialog's answer lands here).
  void kb_add(const std::string& folder);
  void kb_start_index(int64_t id);
  void kb_confirm_index();
  void kb_do_index(int64_t id);
  void kb_cancel_index();
  void kb_remove(int64_t id);
  void dismiss_kb_error();
  void drop_estimate();

  // The embedding-model gate: true when the models are there (or not the catalog's to offer);
  // otherwise the search capability's gate shows what to do.
  bool ensure_kb_models_or_prompt(const std::vector<std::string>& models);

  void do_search();
  void stop_search();
  void set_scope(std::optional<int64_t> scope);
  void dismiss_search_error();
  // The workspace clear of the search page: the results (the input is the clear row's).
  void clear_search();

  void tear_down() override;

 private:
  void apply_list(uint64_t seq, std::vector<data::kb::KbEntry> kbs, bool adjust_scope);
  void poll_index(uint64_t gen, int64_t id, int pid);

  std::shared_ptr<kb::IndexRun> run_;
};

}  // namespace vestral_desktop::app
