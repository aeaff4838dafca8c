// The body of the conversation pages (chat, code, the vision page's question tab and the
// research page's science tab): the toolbar with the history list, the transcript with its
// answers, citations and notes, the cut-off note with Continue, and the input row. It draws the
// active pane; the three panes share it.
#pragma once

#include "app/convo/scroll.h"
#include "app/core/desktop.h"
#include "views/capability/bodies.h"

namespace vestral_desktop::views::convo {

capability::Body* make_body(app::Desktop& d);
// The scroll bookkeeping a conversation body keeps for `pane`; none for another widget (tests
// read it).
const app::convo::TranscriptScroll* transcript_scroll(const QWidget* body, nav::Pane pane);

// Element ids of one pane.
struct ConvoIds {
  const char* convo_id;
  const char* scroll_id;
  const char* send_id;
  const char* stop_id;
  const char* continue_id;
  const char* new_id;
  const char* clear_id;
  const char* history_id;
  const char* panel_id;
};
const ConvoIds& ids_of(nav::Pane pane);

// Splits an answer into its reasoning (the text between "<think>" and "</think>", sections
// joined by line feeds) and the answer text around it.
struct ThinkSplit {
  std::string think;
  std::string answer;
  bool has_think = false;
};
ThinkSplit split_think(std::string_view text);

// How many times a message row of any transcript was drawn anew (its text or decorations
// changed); a streaming answer adds one per change and leaves the rows before it alone.
std::uint64_t row_renders();

}  // namespace vestral_desktop::views::convo
