// The conversation workspaces: three panes (chat, vision, science), the road of one chat turn
// from the send button to the stored answer, the history list of each pane with restore and
// delete, and the export of a stored conversation.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/convo/export.h"
#include "app/convo/history.h"
#include "app/convo/rules.h"
#include "app/convo/state.h"
#include "app/core/background.h"
#include "app/core/feature.h"
#include "app/core/feature_rows.h"

namespace vestral_desktop::app {

class ConvoOps : public FeatureOps<ConvoState> {
 public:
  // What the feature adds to the shell's tables (rows.cpp).
  static FeatureRows rows();
  using FeatureOps::FeatureOps;

  // ---- Panes ----
  // The pane the current page shows (the chat pane off the conversation pages).
  nav::Pane active_convo() const;
  const ConvoPane& pane(nav::Pane p) const { return s_.convos[size_t(p)]; }
  const ConvoPane& active() const { return pane(active_convo()); }
  // The text input of a pane.
  static std::string_view input_id(nav::Pane p);

  // ---- History list flags ----
  void set_history_open(bool open) { edit().history_open[size_t(active_convo())] = open; }
  bool active_history_open() const { return s_.history_open[size_t(active_convo())]; }

  // ---- A turn ----
  // Sends the active pane's input text (or the default question for attachments alone).
  void do_chat();
  // Runs the send checks and starts the turn; false when the question was refused.
  bool submit_convo(std::string question);
  // Asks the model to go on after an answer cut off at the length limit.
  void continue_convo();
  void stop_convo();
  // A new conversation epoch for the active pane (steps of older turns are dropped).
  void bump_convo_epoch();
  void toggle_thinking(std::string key);
  // Opens or closes the citation list under answer `index`: the transcript follows its end when
  // the list of the last answer opens, and lets go of it otherwise.
  void toggle_chat_kb_cites(std::size_t index);
  // How long a jumped-to citation stays highlighted.
  static constexpr std::chrono::milliseconds CITE_HIGHLIGHT{1600};
  // A clicked citation link of the active pane: opens the answer's citation list, highlights
  // the entry for a moment and asks the transcript to bring it into view.
  void jump_to_cite(std::uint64_t epoch, std::size_t index, std::uint64_t n);

  // ---- Vision media ----
  // Whether this platform can send video to the engine (not on Linux).
  static constexpr bool CAN_VIDEO = false;
  // Whether the vision capability's default model can watch videos (from the catalog).
  convo::VideoAbility vision_video_ability() const;
  // The vision page's question tab came into view: its saved sessions are read again, the
  // transcript follows its end and the page's input takes focus.
  void vision_tab_opened();
  // Opens the file dialog and adds the chosen files to the vision pane.
  void pick_vision_images();
  // Loads the files off the UI thread and appends the accepted ones to the vision pane's
  // attachments; the refused ones are summed up in the pane's note.
  void add_vision_images(std::vector<std::filesystem::path> paths);
  void remove_vision_image(std::size_t index);

  // ---- History ----
  void toggle_convo_history();
  void more_convo_history();
  void refresh_convo_sessions_at(nav::Pane pane);
  // A pane came into view (entering its page, the research tab): its session list is read again
  // and its transcript follows its end.
  void pane_shown(nav::Pane pane);
  // The conversation the page now shows, if any: its saved sessions are read again and the
  // transcript follows its end. The pane is read off the page it landed on, so every way in (a
  // sub-page that folds onto the page, the page itself, the page again) gives the same. False
  // when the page shows no conversation (rows.cpp).
  bool show_active_pane();
  void preload_convo_sessions();
  void restore_convo(std::int64_t id);
  void delete_convo_session(std::int64_t id);
  void new_convo();
  void clear_convo();

  // Exports a stored session through the engine tool and shows the file in the file manager;
  // on failure marks `element_id` for a moment. The same session and format never run twice at
  // once: a second call while one runs does nothing.
  void export_convo(std::int64_t session, convo_export::ExportFormat format,
                    std::string element_id);

  // Finished turns written to history (for tests and the benchmark).
  std::uint64_t records_started() const { return records_started_; }
  // A turn the history refused for a trouble that passes (another program's lock, a full disk, a
  // failing write, no descriptor left, a read-only folder) is written again after this pause,
  // until it is saved; the pane's later turns wait behind it.
  std::chrono::milliseconds record_retry{std::chrono::seconds(2)};
  // Turns whose events no longer reach a pane, whether they ended or were stopped or dropped and
  // then sent one more (a read-only counter tests wait on).
  std::uint64_t turns_finished() const { return turns_finished_; }

 private:
  struct TurnRun;
  struct RecordJob {
    std::uint64_t conversation = 0;
    std::uint64_t epoch = 0;
    std::optional<std::int64_t> session;
    std::string kind;
    std::string model;
    std::string prompt;
    std::string answer;
    std::optional<data::kb_cite::KbCited> kb;
    bool compressed = false;
    history::ChatMedia media;
    bool again = false;  // written again after the store refused it
  };
  struct RecordQueue {
    bool busy = false;
    bool held = false;  // its first turn waits to be written again
    std::deque<RecordJob> jobs;
    std::optional<std::int64_t> last_id;
    std::uint64_t last_conversation = ~std::uint64_t(0);
  };

  ConvoPane& mut(nav::Pane p) { return s_.convos[size_t(p)]; }
  // What arrived of the turn's reply; false once the pane moved on.
  bool on_events(TurnRun& run, const std::vector<serve::chat::StreamEvent>& evs);
  void finish_turn(const std::shared_ptr<TurnRun>& run);
  void run_next_record(nav::Pane pane);
  void hold_record(nav::Pane pane, RecordJob job);
  // A conversation ends (new, clear, restore, deleting the open one): its records no longer
  // hand their session to the next turn.
  void new_conversation(nav::Pane pane) { ++conversation_[size_t(pane)]; }

  std::array<Generation, nav::PANE_COUNT> list_gen_{};
  std::array<RecordQueue, nav::PANE_COUNT> records_{};
  std::array<std::uint64_t, nav::PANE_COUNT> conversation_{};
  std::uint64_t records_started_ = 0;
  std::uint64_t turns_finished_ = 0;
};

}  // namespace vestral_desktop::app
