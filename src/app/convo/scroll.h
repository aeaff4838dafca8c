// The scroll of a conversation's transcript between frames: whether it keeps to its end, for how
// many frames more it scrolls there anyway, and the citation card it still has to bring into
// view. The feature only asks (ConvoPane's `follow_ask` and `cite_jump`); each view that shows a
// pane keeps one TranscriptScroll for it, takes the asks once each, and steps it every frame.
// Pure: tested by tables, without widgets.
#pragma once

#include <cstdint>
#include <optional>

#include "app/convo/state.h"

namespace vestral_desktop::app::convo {

struct TranscriptScroll {
  bool follow_tail = false;
  int tail_frames = 0;
  // The card still to bring into view, and the frames it may still take to be laid out.
  std::optional<CiteRef> jump;
  std::uint8_t jump_frames = 0;
  // The asks taken so far; a view that takes its first asks ignores a jump asked before it.
  bool taken = false;
  std::uint64_t follow_seen = 0;
  std::uint64_t turns_seen = 0;
  std::uint64_t jump_seen = 0;
};

// Takes what the pane asked since the last call: the last ask to follow or let go of the end
// wins over a turn's end; a turn's end keeps a following transcript at its end three frames more.
void take_asks(TranscriptScroll& scroll, const ConvoPane& pane);
// The reader scrolled or pressed in the transcript: it stops keeping to its end. False when it
// was not.
bool let_go(TranscriptScroll& scroll);

struct FollowStep {
  bool scroll = false;  // scroll to the end this frame
  bool again = false;   // draw another frame
};
// One frame: `at_end` says the view is within reach of its end (or has nothing to scroll), which
// makes it follow again. A card still to be brought into view stops the following.
FollowStep follow_frame(TranscriptScroll& scroll, bool at_end);

// Where the card to bring into view was laid out, in the same coordinates as the view.
struct CiteTarget {
  CiteRef ref;
  double top = 0;
  double height = 0;
};
struct CiteScroll {
  std::optional<double> offset;  // the new scroll offset (0 at the top, negative below)
  bool again = false;            // draw another frame
};
// One frame of the jump: scrolls the card into view with a 28 px margin, or waits a few frames
// for it to be laid out. `off` is the current offset, `max` the largest scroll amount.
CiteScroll cite_scroll_frame(TranscriptScroll& scroll, const std::optional<CiteTarget>& target,
                             double view_top, double view_height, double off, double max);

}  // namespace vestral_desktop::app::convo
