// The scroll of a conversation's transcript between frames, as a view keeps it: the asks of the
// pane taken once each and in the order that counts, following the end frame by frame, and a
// jumped-to citation brought into view or given up.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/convo/rules.h"
#include "app/convo/scroll.h"

namespace convo_scroll_test {

namespace {

using namespace vestral_desktop::app;
using convo::TranscriptScroll;

enum class Ask { Follow, LetGo, TurnEnded };

void ask(ConvoPane& p, Ask a) {
  switch (a) {
    case Ask::Follow:
      return convo::follow(p);
    case Ask::LetGo:
      return convo::let_go(p);
    case Ask::TurnEnded:
      convo::end_turn(p, {}, p.epoch);
      return;
  }
}

// A pane with a cited answer, of the conversation at epoch 0.
ConvoPane cited_pane() {
  ConvoPane p = ConvoPane::make("chat", "chat");
  p.messages = {{true, "Q"}, {false, "A [1] [2]"}};
  p.cites[1].hits = {{1, "/a.md", "a"}, {2, "/b.md", "b"}};
  return p;
}

}  // namespace

TEST(ConvoTranscriptScroll, the_asks_since_the_last_frame_count_in_their_order) {
  struct Case {
    const char* what;
    bool following;  // before the asks
    std::vector<Ask> asks;
    bool follow_tail;
    int tail_frames;
  };
  const std::vector<Case> cases = {
      {"nothing asked: the view keeps its own state", true, {}, true, 1},
      {"follow", false, {Ask::Follow}, true, 3},
      {"let go", true, {Ask::LetGo}, false, 0},
      {"follow, then let go: the last wins", false, {Ask::Follow, Ask::LetGo}, false, 0},
      {"let go, then follow: the last wins", true, {Ask::LetGo, Ask::Follow}, true, 3},
      {"a turn ended while following: three frames more", true, {Ask::TurnEnded}, true, 3},
      {"a turn ended while not following", false, {Ask::TurnEnded}, false, 0},
      {"let go, then a turn ended", true, {Ask::LetGo, Ask::TurnEnded}, false, 0},
      {"a turn ended, then let go", true, {Ask::TurnEnded, Ask::LetGo}, false, 0},
      {"follow, then a turn ended", false, {Ask::Follow, Ask::TurnEnded}, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConvoPane p = cited_pane();
    TranscriptScroll view;
    ask(p, c.following ? Ask::Follow : Ask::LetGo);
    convo::take_asks(view, p);
    // Two frames drawn since: one frame of the three left.
    convo::follow_frame(view, false);
    convo::follow_frame(view, false);
    for (Ask a : c.asks) ask(p, a);
    convo::take_asks(view, p);
    EXPECT_EQ(view.follow_tail, c.follow_tail);
    EXPECT_EQ(view.tail_frames, c.tail_frames);
    // Taken once: the same asks change nothing the next frame.
    view.tail_frames = 0;
    convo::take_asks(view, p);
    EXPECT_EQ(view.follow_tail, c.follow_tail);
    EXPECT_EQ(view.tail_frames, 0);
  }
}

TEST(ConvoTranscriptScroll,
     a_following_transcript_scrolls_three_frames_more_then_stays_at_the_end) {
  ConvoPane p = cited_pane();
  TranscriptScroll view;
  convo::follow(p);
  convo::take_asks(view, p);
  for (int i = 0; i < 3; ++i) {
    const auto step = convo::follow_frame(view, false);
    EXPECT_TRUE(step.scroll) << i;
    EXPECT_TRUE(step.again) << i;
  }
  const auto last = convo::follow_frame(view, false);
  EXPECT_TRUE(last.scroll);
  EXPECT_FALSE(last.again) << "no frame is drawn only to follow";
}

TEST(ConvoTranscriptScroll, a_reader_at_the_end_follows_again_and_one_elsewhere_does_not) {
  ConvoPane p = cited_pane();
  TranscriptScroll view;
  convo::follow(p);
  convo::take_asks(view, p);
  EXPECT_TRUE(convo::let_go(view));
  EXPECT_FALSE(convo::let_go(view)) << "it had already let go";
  const auto away = convo::follow_frame(view, false);
  EXPECT_FALSE(away.scroll);
  EXPECT_FALSE(away.again);
  const auto back = convo::follow_frame(view, true);
  EXPECT_TRUE(back.scroll);
  EXPECT_TRUE(back.again);
  EXPECT_TRUE(view.follow_tail);
  EXPECT_EQ(view.tail_frames, 2);
}

TEST(ConvoTranscriptScroll, a_card_still_to_bring_into_view_stops_the_following) {
  ConvoPane p = cited_pane();
  TranscriptScroll view;
  convo::follow(p);
  convo::take_asks(view, p);
  ASSERT_TRUE(convo::start_cite_jump(p, 0, 1, 2));
  // A question sent in the same frame asks to follow again; the card still wins.
  convo::follow(p);
  convo::take_asks(view, p);
  EXPECT_EQ(view.jump, (CiteRef{1, 2}));
  const auto step = convo::follow_frame(view, true);
  EXPECT_FALSE(step.scroll);
  EXPECT_FALSE(step.again);
  EXPECT_FALSE(view.follow_tail);
  EXPECT_EQ(view.tail_frames, 0);
}

TEST(ConvoTranscriptScroll, jumps_are_taken_once_by_each_view_that_saw_them_asked) {
  ConvoPane p = cited_pane();
  TranscriptScroll early;
  convo::take_asks(early, p);
  ASSERT_TRUE(convo::start_cite_jump(p, 0, 1, 2));
  // A view that looks at the pane for the first time now does not jump to an older card.
  TranscriptScroll late;
  convo::take_asks(late, p);
  EXPECT_FALSE(late.jump);
  convo::take_asks(early, p);
  EXPECT_EQ(early.jump, (CiteRef{1, 2}));
  EXPECT_EQ(early.jump_frames, 6);
  early.jump.reset();  // brought into view
  convo::take_asks(early, p);
  EXPECT_FALSE(early.jump) << "the same ask is taken once";
  // The same card asked again is a new jump, for both.
  ASSERT_TRUE(convo::start_cite_jump(p, 0, 1, 2));
  convo::take_asks(early, p);
  convo::take_asks(late, p);
  EXPECT_EQ(early.jump, (CiteRef{1, 2}));
  EXPECT_EQ(late.jump, (CiteRef{1, 2}));
}

TEST(ConvoTranscriptScroll, a_new_conversation_calls_off_a_jump_under_way) {
  ConvoPane p = cited_pane();
  TranscriptScroll view;
  convo::take_asks(view, p);
  ASSERT_TRUE(convo::start_cite_jump(p, 0, 1, 2));
  convo::take_asks(view, p);
  ASSERT_TRUE(view.jump);
  convo::bump_epoch(p);
  convo::take_asks(view, p);
  EXPECT_FALSE(view.jump);
  EXPECT_FALSE(convo::cite_scroll_frame(view, std::nullopt, 0, 500, 0, 2000).again);
  // A bump with no jump asked leaves a view's state alone.
  convo::follow(p);
  convo::take_asks(view, p);
  convo::bump_epoch(p);
  convo::take_asks(view, p);
  EXPECT_TRUE(view.follow_tail);
}

TEST(ConvoTranscriptScroll, two_views_of_one_pane_keep_their_own_scroll) {
  ConvoPane p = cited_pane();
  TranscriptScroll a;
  TranscriptScroll b;
  convo::follow(p);
  convo::take_asks(a, p);
  convo::take_asks(b, p);
  convo::let_go(a);
  convo::take_asks(a, p);
  convo::take_asks(b, p);
  EXPECT_FALSE(a.follow_tail);
  EXPECT_TRUE(b.follow_tail);
  EXPECT_FALSE(convo::follow_frame(a, false).scroll) << "the other view's end does not count";
  convo::follow(p);
  convo::take_asks(a, p);
  EXPECT_TRUE(a.follow_tail);
}

TEST(ConvoTranscriptScroll, the_scroll_brings_the_entry_into_view_with_its_margin) {
  struct Case {
    const char* what;
    double top, height, off, max;
    std::optional<double> offset;
  };
  // The view is 500 px tall from y = 0; the offset is 0 at the top and negative below.
  const std::vector<Case> cases = {
      {"below the view: scrolled up by the overhang", 600, 40, -100, 2000, -100 - 168},
      {"above the view: its top comes to the margin", -50, 40, -400, 2000, -400 + 78},
      {"already in view", 100, 40, -100, 2000, std::nullopt},
      {"taller than the view: its top stays in view", 300, 900, 0, 2000, -272},
      {"clamped at the end", 600, 40, -1950, 2000, -2000},
      {"clamped at the top", -50, 40, -10, 2000, 0},
      {"less than half a pixel", 473, 0, -100, 100, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    convo::TranscriptScroll j;
    j.jump = CiteRef{1, 2};
    j.jump_frames = 6;
    const auto step = convo::cite_scroll_frame(j, convo::CiteTarget{{1, 2}, c.top, c.height}, 0,
                                               500, c.off, c.max);
    EXPECT_EQ(step.offset, c.offset);
    EXPECT_EQ(step.again, c.offset.has_value());
    EXPECT_FALSE(j.jump);
  }
}

TEST(ConvoTranscriptScroll, an_entry_never_laid_out_is_given_up_after_six_frames) {
  convo::TranscriptScroll j;
  j.jump = CiteRef{1, 2};
  j.jump_frames = 6;
  // A target of another citation does not count.
  const convo::CiteTarget other{{1, 1}, 900, 40};
  for (int i = 0; i < 6; ++i) {
    const auto step = convo::cite_scroll_frame(j, other, 0, 500, 0, 2000);
    EXPECT_TRUE(step.again);
    EXPECT_FALSE(step.offset);
  }
  const auto last = convo::cite_scroll_frame(j, std::nullopt, 0, 500, 0, 2000);
  EXPECT_FALSE(last.again);
  EXPECT_FALSE(j.jump);
  EXPECT_FALSE(convo::cite_scroll_frame(j, other, 0, 500, 0, 2000).again);
}

}  // namespace convo_scroll_test
