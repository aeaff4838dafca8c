// The knowledge-base feature: lists, adds, estimates, indexes (a tied job followed every 2 s
// through its progress file), cancels and removes knowledge bases, and runs the knowledge
// search. The only writer of KbState. Called by the search page, the start-up table, the search
// input's Enter, the workspace clear and the model gate of other pages.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/background.h"
#include "app/core/feature.h"
#include "app/core/feature_rows.h"
#include "app/kb/state.h"

namespace vestral_desktop::app {

namespace kb {
struct IndexRun;
struct GenChild;
struct GenMsg;
}  // namespace kb

class KbOps : public FeatureOps<KbState> {
 public:
  // What the feature adds to the shell's tables (rows.cpp).
  static FeatureRows rows();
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

  // ---- Chat with knowledge bases ----
  // Asks the engine whether chat may use knowledge bases (the picker shows only then).
  void refresh_chat_kb_support();
  void toggle_kb_picker();
  void toggle_kb_digest();
  // A picker option: off (none), all ready knowledge bases or one; closes the option list and the
  // digest panel. Off also ends summary mode.
  void choose_chat_kb(std::optional<kb::KbPick> pick);
  // The option shown when no knowledge base is ready: to the search page, where they are added.
  void choose_chat_kb_empty();
  // The chat pane began a new conversation: the choice, summary mode, notice and panel reset.
  void reset_chat_kb();
  // The "kb" value of a chat request from `pane`, if any.
  std::optional<nlohmann::ordered_json> chat_kb_request(nav::Pane pane) const;
  // Digest generation: one engine run per target knowledge base in turn, on a worker thread.
  void start_chat_kb_gen();
  void cancel_chat_kb_gen();
  uint64_t kb_gen_seq() const { return gen_seq_.value; }
  // Opens the digest viewer (reading every target's list once) or closes it.
  void toggle_chat_kb_view();
  // The chat model digests are written and listed for; empty when there is none.
  std::string chat_model() const;
  // A message of the digest run numbered `gen`; dropped once that run is no longer current.
  void apply_gen(uint64_t gen, const kb::GenMsg& msg);

  void tear_down(TearDownStep step) override;

 private:
  void apply_list(uint64_t seq, std::vector<data::kb::KbEntry> kbs, bool adjust_scope);
  void poll_index(uint64_t gen, int64_t id, int pid);
  // A cancel has ended its child: the list is read again.
  void cancelled();

  std::shared_ptr<kb::IndexRun> run_;
  std::shared_ptr<kb::GenChild> gen_child_;
  Generation gen_seq_;
};

}  // namespace vestral_desktop::app
