// The conversation panes' pure decisions: which pane a page shows, the steps a streamed turn
// takes on its pane (one event at a time, then the end step), the progress and warning lines,
// the epoch bump and the stop, and the meta line of a history row. Tested by tables; ConvoOps
// applies them to the state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/convo/state.h"
#include "data/catalog_model.h"
#include "history/records.h"
#include "nav/page.h"
#include "serve/chat_calls.h"

namespace vestral_desktop::app::convo {

using serve::chat::StreamEvent;

// The history kinds a pane lists: chat lists "chat" and "code".
std::vector<std::string> pane_kinds(nav::Pane pane);
// The model domain a pane sends with: chat, vision, research.
data::domain::Domain pane_domain(nav::Pane pane);

// The pane a page shows: the vision page's question tab shows the vision pane, the research
// page's "science" tab (the tab in effect) the science pane, everything else the chat pane.
nav::Pane active_pane(nav::Page page, std::uint8_t vision_tab,
                      const std::optional<std::string>& research_tab_in_effect);

// True when nothing but Unicode white space is in `s`.
bool is_blank(std::string_view s);
// The partial answer without its trailing white space, two line feeds and the warning; the
// warning alone for a blank partial answer.
std::string keep_partial_with_error(std::string_view partial, std::string_view warning);
// The line a progress event shows in the current language; empty for other events.
std::string progress_text(const StreamEvent& ev);

// What one turn has seen so far.
struct TurnState {
  std::string reply;
  bool reply_shown = false;
  bool progress_shown = false;
  bool errored = false;
  bool compress_mark = false;
  bool context_compressed = false;
  bool done_truncated = false;
  std::optional<std::string> done_model;
  std::optional<vestral_desktop::timings::Timings> done_timings;
  std::optional<data::kb_cite::KbCited> done_kb;
  std::optional<std::uint64_t> done_frames;
};

struct EventOutcome {
  bool same_epoch = true;  // false: the event was dropped and the turn's loop ends
  bool redraw = false;
};
// Applies one event of the turn started at `epoch` to the pane.
EventOutcome apply_event(ConvoPane& pane, TurnState& turn, std::uint64_t epoch,
                         const StreamEvent& ev);
// The end of the turn: false when the pane moved on (nothing changed then).
bool end_turn(ConvoPane& pane, const TurnState& turn, std::uint64_t epoch);
// Whether the finished turn is stored: same epoch, no error, a visible answer.
bool should_record(bool same_epoch, const TurnState& turn);

// A new conversation epoch: the per-conversation side state goes, messages, session, waiting
// attachments, the history list and the busy flag stay (the callers decide about those).
void bump_epoch(ConvoPane& pane);
// Stops the running turn: a new epoch, not busy, the progress line removed.
void stop(ConvoPane& pane);
// Opens or closes one reasoning block.
void toggle_thinking(ConvoPane& pane, const std::string& key);
// Asks the transcript to follow its end (for three frames more even when it is there).
void follow(ConvoPane& pane);
// Asks the transcript to let go of its end.
void let_go(ConvoPane& pane);

// ---- Citation jump ----
// The link (epoch, answer, number) names a citation of the pane's current conversation.
bool cite_exists(const ConvoPane& pane, std::uint64_t epoch, std::size_t index, std::uint64_t n);
// Starts a jump to citation `n` of answer `index`: opens its list, lets go of the end,
// highlights the entry and asks the transcript to bring it into view. False (and nothing
// changed) for a link of an older conversation or a citation the answer does not have.
bool start_cite_jump(ConvoPane& pane, std::uint64_t epoch, std::size_t index, std::uint64_t n);

// The second line of a history row: "5 min ago · 4 msgs".
std::string history_meta(const kelvarn_history::SessionSummary& s, std::int64_t now_ms);

// The text bytes a send would carry: every message and the new question.
std::uint64_t text_bytes(const ConvoPane& pane, std::string_view question);

// Whether the vision model can watch videos: its catalog entry lists "video" (Yes), lists other
// features or none (No), or there is no such model, entry or list (Unknown, which refuses
// nothing).
enum class VideoAbility : std::uint8_t { Yes, No, Unknown };
VideoAbility video_ability(std::string_view model, std::span<const data::CatalogModel> catalog);

// ---- Message bubbles ----
// The width of a user message's column, estimated from its characters (8 px below U+2000, 17 px
// from there on) rather than measured: not wide (the bubble shrinks to its text), or wide with a
// width in pixels, or wide over the whole row (`px` absent). The row caps the column at 75 %.
struct BubbleWidth {
  bool wide = false;
  std::optional<double> px;
  bool operator==(const BubbleWidth&) const = default;
};
BubbleWidth user_bubble_width(std::string_view text);

}  // namespace vestral_desktop::app::convo
