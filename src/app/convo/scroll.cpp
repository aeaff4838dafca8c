/*
 * Steps one view's scroll by comparing the pane's counters with the values last seen. take_asks
 * turns a changed counter into following, letting go or a pending jump; follow_frame and
 * cite_scroll_frame then spend that state frame by frame. While a jump is pending, follow_frame
 * keeps following off.
 */
#include "app/convo/scroll.h"

#include <algorithm>
#include <cmath>

namespace vestral_desktop::app::convo {

namespace {

constexpr int TAIL_FRAMES = 3;
// Frames a jumped-to card may take to be laid out before the scroll is given up.
constexpr std::uint8_t JUMP_FRAMES = 6;

void keep_to_end(TranscriptScroll& s) {
  s.follow_tail = true;
  s.tail_frames = TAIL_FRAMES;
}

}  // namespace

void take_asks(TranscriptScroll& s, const ConvoPane& pane) {
  if (!s.taken) {
    s.taken = true;
    s.jump_seen = pane.cite_jump.generation;
  }
  const FollowAsk& ask = pane.follow_ask;
  if (ask.number != s.follow_seen) {
    s.follow_seen = ask.number;
    if (ask.follow) {
      keep_to_end(s);
    } else {
      s.follow_tail = false;
      s.tail_frames = 0;
    }
  } else if (ask.turns_ended != s.turns_seen && s.follow_tail) {
    s.tail_frames = TAIL_FRAMES;
  }
  // Stored even when an ask won or nothing follows, so a past turn's end can't trigger tail frames
  // later.
  s.turns_seen = ask.turns_ended;
  if (pane.cite_jump.generation != s.jump_seen) {
    s.jump_seen = pane.cite_jump.generation;
    s.jump = pane.cite_jump.target;
    s.jump_frames = JUMP_FRAMES;
  }
}

bool let_go(TranscriptScroll& s) {
  if (!s.follow_tail && s.tail_frames == 0) return false;
  s.follow_tail = false;
  s.tail_frames = 0;
  return true;
}

FollowStep follow_frame(TranscriptScroll& s, bool at_end) {
  if (s.jump) {
    s.follow_tail = false;
    s.tail_frames = 0;
    return {};
  }
  // Rearmed only when not already following; otherwise tail_frames would refill at the end and
  // redraws would never stop.
  if (!s.follow_tail && at_end) keep_to_end(s);
  FollowStep out;
  out.again = s.tail_frames != 0;
  if (out.again) --s.tail_frames;
  out.scroll = s.follow_tail;
  return out;
}

CiteScroll cite_scroll_frame(TranscriptScroll& s, const std::optional<CiteTarget>& target,
                             double view_top, double view_height, double off, double max) {
  constexpr double MARGIN = 28;
  if (!s.jump) return {};
  if (target && target->ref == *s.jump) {
    s.jump.reset();
    const double up = target->top - MARGIN - view_top;
    double d = up;
    if (up >= 0) {
      const double down = target->top + target->height + MARGIN - (view_top + view_height);
      if (down <= 0) return {};
      // For a card taller than the view `up` is smaller, so its top wins. View 0 to 400, card top
      // 500, height 100: up 472, down 228, so offset 0 becomes -228 if `max` allows.
      d = std::min(up, down);
    }
    const double next = std::clamp(off - d, -std::max(max, 0.0), 0.0);
    if (std::abs(next - off) >= 0.5) return {next, true};
    return {};
  }
  if (s.jump_frames > 0) {
    --s.jump_frames;
    return {std::nullopt, true};
  }
  s.jump.reset();
  return {};
}

}  // namespace vestral_desktop::app::convo
