// The conversation panes' pure steps: which pane a page shows, one streamed turn applied event by
// event, the end step and what is recorded, the epoch bump and stop, the warning and progress
// lines, the history row's meta line and the media size checks.
#include <gtest/gtest.h>

#include <vector>

#include "app/convo/media.h"
#include "app/convo/rules.h"
#include "app/convo/scroll.h"
#include "texts/i18n.h"

namespace convo_rules_test {

namespace {

using namespace vestral_desktop;
using namespace vestral_desktop::app;
namespace chat = serve::chat;
using chat::StreamEvent;
using nav::Page;
using nav::Pane;

// English for one test; the language before it comes back afterwards.
struct Lang {
  bool was = i18n::EN.load();
  Lang() { i18n::EN = true; }
  ~Lang() { i18n::EN = was; }
};

std::vector<std::string> texts(const ConvoPane& p) {
  std::vector<std::string> out;
  for (const auto& t : p.messages) out.push_back(t.text);
  return out;
}

// A pane with one question sent, and the turn that answers it.
struct Turn1 {
  ConvoPane pane = ConvoPane::make("chat", "chat");
  convo::TurnState turn;
  // Leaves the pane as after sending: the question is message 0, so the answer lands at index 1,
  // which the citation and compression checks rely on.
  Turn1() {
    pane.messages.push_back({true, "Q"});
    pane.pending = true;
  }
  // Reads the pane's epoch anew for each event, so events fed here count as current even after a
  // stop. A late event has to go to apply_event directly, with an epoch saved beforehand.
  void feed(const std::vector<StreamEvent>& evs) {
    for (const auto& e : evs) convo::apply_event(pane, turn, pane.epoch, e);
  }
};

}  // namespace

TEST(ConvoActivePane, pages_and_tabs) {
  struct Case {
    Page page;
    uint8_t vision_tab;
    std::optional<std::string> research;
    Pane want;
  };
  // Each input counts only on its own pages: tab 1 gives Chat on CodeAgent, and science gives Chat
  // on Settings. Of the research values here only science has its own pane; deep_research falls
  // back to Chat.
  const Case cases[] = {
      {Page::Chat, 0, std::nullopt, Pane::Chat},
      {Page::CodeAgent, 1, std::nullopt, Pane::Chat},
      {Page::Ocr, 0, std::nullopt, Pane::Chat},
      {Page::Ocr, 1, std::nullopt, Pane::Vision},
      {Page::Vision, 1, std::nullopt, Pane::Vision},
      {Page::Research, 0, "science", Pane::Science},
      {Page::Research, 0, "deep_research", Pane::Chat},
      {Page::Research, 0, std::nullopt, Pane::Chat},
      {Page::Settings, 1, "science", Pane::Chat},
  };
  for (const auto& c : cases)
    EXPECT_EQ(convo::active_pane(c.page, c.vision_tab, c.research), c.want) << int(c.page);
}

TEST(ConvoTurnSteps, event_sequences_give_their_transcripts) {
  Lang en;
  const std::string interrupted = "Response interrupted";
  struct Case {
    const char* name;
    std::vector<StreamEvent> events;
    std::vector<std::string> want;  // the transcript after the question
    bool record;
  };
  // A progress line is a single placeholder: three KbProgress events leave one line, the first
  // token replaces it, and progress arriving after the answer began is ignored. Recording takes a
  // Done and non-blank text, so neither a partial answer kept with a warning nor the blank answer
  // left in the transcript is recorded.
  const Case cases[] = {
      {"reasoning then answer in one message",
       {chat::Token{"<think>\na"}, chat::Token{"b"}, chat::Token{"</think>\n\nc"}, chat::Done{}},
       {"<think>\nab</think>\n\nc"},
       true},
      {"kb progress is replaced, then the answer takes the line",
       {chat::KbProgress{1, 3}, chat::KbProgress{2, 3}, chat::KbProgress{3, 3}, chat::Token{"x"},
        chat::KbProgress{1, 3}, chat::Done{}},
       {"x"},
       true},
      {"done with only a progress line leaves the question alone",
       {chat::Prefill{50, 200}, chat::Done{}},
       {},
       false},
      {"error after a partial answer keeps it with the warning",
       {chat::Token{"part  "}, chat::Error{i18n::Message::verbatim(interrupted)}},
       {"part\n\n\u26A0 " + interrupted},
       false},
      {"error before any token is the warning alone",
       {chat::Error{i18n::Message::verbatim(interrupted)}},
       {"\u26A0 " + interrupted},
       false},
      {"error over a progress line drops the line",
       {chat::ContextCompressing{}, chat::Error{i18n::Message::verbatim(interrupted)}},
       {"\u26A0 " + interrupted},
       false},
      {"blank answer is not recorded", {chat::Token{"  \n"}, chat::Done{}}, {"  \n"}, false},
  };
  for (const auto& c : cases) {
    Turn1 t;
    t.feed(c.events);
    auto got = texts(t.pane);
    got.erase(got.begin());
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_FALSE(t.pane.placeholder) << c.name;
    const bool same = convo::end_turn(t.pane, t.turn, t.pane.epoch);
    EXPECT_TRUE(same);
    EXPECT_FALSE(t.pane.pending) << c.name;
    EXPECT_EQ(convo::should_record(same, t.turn), c.record) << c.name;
  }
}

TEST(ConvoTurnSteps, progress_lines_in_the_current_language) {
  Lang en;
  struct Case {
    StreamEvent ev;
    std::string want;
  };
  // 50 of 200 is 25%. A full or overshooting count is held at 99%, and a total of 0 gives 0%
  // instead of dividing by zero. Multiplying ~0ull by 100 would wrap in 64 bits. KbProgress turns
  // to the summarizing text once done reaches total, 0 of 0 included.
  const Case cases[] = {
      {chat::KbProgress{1, 3}, "Reading the knowledge base: 1/3…"},
      {chat::KbProgress{3, 3}, "Summarizing the whole library…"},
      {chat::KbProgress{0, 0}, "Summarizing the whole library…"},
      {chat::Prefill{50, 200}, "Long input, reading it: 25%…"},
      {chat::Prefill{200, 200}, "Long input, reading it: 99%…"},
      {chat::Prefill{~0ull, 3}, "Long input, reading it: 99%…"},
      {chat::Prefill{5, 0}, "Long input, reading it: 0%…"},
      {chat::ContextCompressing{}, "This conversation is long. Summarizing earlier parts…"},
      {chat::Token{"x"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(convo::progress_text(c.ev), c.want);
}

TEST(ConvoTurnSteps, done_sets_citations_truncation_and_readout) {
  Turn1 t;
  data::kb_cite::KbCited kb{{{1, "/k/a.md", "alpha"}}, 2, std::nullopt};
  vestral_desktop::timings::Timings tm;
  tm.tok_per_s = 12;
  // ContextCompressed comes before any token, yet index 1 is marked: the position the answer is
  // about to take after the question.
  t.feed({chat::ContextCompressed{}, chat::Token{"see [1]"},
          chat::Done{true, "m-done", tm, kb, std::nullopt}});
  EXPECT_EQ(t.pane.cites.at(1), kb);
  EXPECT_EQ(t.pane.compressed, (std::set<size_t>{1}));
  ASSERT_TRUE(convo::end_turn(t.pane, t.turn, t.pane.epoch));
  EXPECT_TRUE(t.pane.truncated);
  EXPECT_TRUE(t.pane.readout.has_value());
  EXPECT_EQ(t.turn.done_model, "m-done");
  EXPECT_TRUE(t.turn.context_compressed);

  // Citations of a reply without answer text are dropped.
  Turn1 u;
  // No token arrived, so there's no answer message for the citations to belong to. They're gone
  // from the turn too, not only from the pane.
  u.feed({chat::Done{false, std::nullopt, std::nullopt, kb, std::nullopt}});
  EXPECT_TRUE(u.pane.cites.empty());
  EXPECT_FALSE(u.turn.done_kb);
}

TEST(ConvoTurnSteps, a_moved_epoch_drops_events_and_the_end_step) {
  Turn1 t;
  // Saved before stop, which moves the pane's epoch; this old value plays the turn still
  // streaming.
  const auto epoch = t.pane.epoch;
  t.feed({chat::Prefill{1, 2}});
  convo::stop(t.pane);
  EXPECT_EQ(texts(t.pane), (std::vector<std::string>{"Q"})) << "stop removes the progress line";
  EXPECT_FALSE(t.pane.pending);
  const auto out = convo::apply_event(t.pane, t.turn, epoch, chat::Token{"late"});
  EXPECT_FALSE(out.same_epoch);
  EXPECT_EQ(texts(t.pane), (std::vector<std::string>{"Q"}));
  t.pane.pending = true;  // a newer turn runs
  // A stale epoch makes the end step return false before it changes the pane. Otherwise a stopped
  // turn finishing late would clear pending under the newer one.
  EXPECT_FALSE(convo::end_turn(t.pane, t.turn, epoch));
  EXPECT_TRUE(t.pane.pending) << "the old turn's end leaves the newer turn alone";

  // Stop after the answer began keeps the partial answer.
  Turn1 u;
  u.feed({chat::Token{"partial"}});
  convo::stop(u.pane);
  EXPECT_EQ(texts(u.pane), (std::vector<std::string>{"Q", "partial"}));
}

TEST(ConvoPaneSteps, bump_keeps_messages_session_and_attachments) {
  ConvoPane p = ConvoPane::make("vision", "vision");
  // Each field that the bump has to clear gets a value first, since an empty one would pass
  // without being cleared.
  p.messages = {{true, "q"}, {false, "a"}};
  p.session_id = 7;
  p.attachments = {VisionImage{"a.png", std::string(64, 'a'), false, 3, nullptr}};
  p.msg_media[0] = p.attachments;
  p.cites[1] = {};
  p.compressed = {1};
  p.think_open = {"vision-think-1"};
  p.truncated = true;
  p.note = i18n::Message::tr("x");
  const auto epoch = p.epoch;
  convo::bump_epoch(p);
  EXPECT_EQ(p.epoch, epoch + 1);
  EXPECT_EQ(p.messages.size(), 2u);
  EXPECT_EQ(p.session_id, 7);
  EXPECT_EQ(p.attachments.size(), 1u);
  EXPECT_TRUE(p.msg_media.empty());
  EXPECT_TRUE(p.cites.empty());
  EXPECT_TRUE(p.compressed.empty());
  EXPECT_TRUE(p.think_open.empty());
  EXPECT_FALSE(p.truncated);
  EXPECT_FALSE(p.note);

  convo::toggle_thinking(p, "k");
  convo::toggle_thinking(p, "k");
  EXPECT_TRUE(p.think_open.empty());
}

TEST(ConvoPaneSteps, keep_partial_with_error) {
  EXPECT_EQ(convo::keep_partial_with_error("  \n", "W"), "W");
  EXPECT_EQ(convo::keep_partial_with_error("ab  ", "W"), "ab\n\nW");
  // U+3000 is three bytes in UTF-8 and no ASCII space, so a trim that tests single bytes for ASCII
  // whitespace would leave it in place.
  EXPECT_EQ(convo::keep_partial_with_error("ab\u3000", "W"), "ab\n\nW");  // ideographic space
}

TEST(ConvoHistoryMeta, age_steps_and_count) {
  Lang en;
  struct Case {
    std::int64_t age;
    std::int64_t count;
    std::string want;
  };
  // Ages are milliseconds and each step starts exactly on its unit: 59'999 is still just now,
  // 60'000 is 1 min, and 300'000 / 60'000 gives 5. A negative age, from an update time ahead of
  // now, reads as just now.
  const Case cases[] = {
      {59'999, 4, "just now \u00B7 4 msgs"},    {60'000, 4, "1 min ago \u00B7 4 msgs"},
      {300'000, 4, "5 min ago \u00B7 4 msgs"},  {3'600'000, 2, "1 h ago \u00B7 2 msgs"},
      {86'400'000, 1, "1 d ago \u00B7 1 msgs"}, {-5'000, 2, "just now \u00B7 2 msgs"},
  };
  for (const auto& c : cases) {
    kelvarn_history::SessionSummary s;
    s.updated_at = 1'000'000'000;
    s.message_count = c.count;
    EXPECT_EQ(convo::history_meta(s, s.updated_at + c.age), c.want) << c.age;
  }
}

TEST(ConvoMediaLimits, check_total_and_body) {
  Lang en;
  struct Case {
    std::vector<std::uint64_t> sizes;
    std::uint64_t text;
    std::optional<std::string> key;
    std::string total;
  };
  // 18 × 1'048'576 = 18'874'368 bytes of media pass and one more is too_big. The sum counts, not
  // the single file: 9'437'184 + 9'437'185 is also one over. Text and media share a second limit:
  // 10'485'760 bytes pass with 6'000'000 of text but not with 6'100'000, and text alone can exceed
  // it.
  const Case cases[] = {
      {{3, 4}, 0, std::nullopt, ""},
      {{10'485'760}, 6'000'000, std::nullopt, ""},
      {{10'485'760}, 6'100'000, "cap.vision.convo_too_long", ""},
      {{18'874'368}, 0, std::nullopt, ""},
      {{18'874'369}, 0, "cap.vision.too_big", "19"},
      {{9'437'184, 9'437'185}, 0, "cap.vision.too_big", "19"},
      {{}, 30'000'000, "cap.vision.convo_too_long", ""},
  };
  for (const auto& c : cases) {
    const auto note = convo::check_body(c.sizes, c.text);
    // Must stop on a mismatch, because the lines below dereference both the note and the expected
    // key.
    ASSERT_EQ(note.has_value(), c.key.has_value()) << c.text;
    if (!note) continue;
    EXPECT_EQ(note->key(), *c.key);
    if (!c.total.empty()) {
      EXPECT_EQ(note->args().at(0).second, c.total);
    }
  }
}

namespace {

using vestral_desktop::app::CiteRef;

// Epoch 7 leaves room for an older one to test against, and the pane already asks to follow, so a
// case can show whether a jump ends that.
ConvoPane pane_with_cites() {
  ConvoPane p = ConvoPane::make("chat", "chat");
  p.epoch = 7;
  p.messages = {{true, "Q"}, {false, "A [2]"}};
  p.cites[1].hits = {{1, "/a.md", "a"}, {2, "/b.md", "b"}};
  convo::follow(p);
  return p;
}

TEST(ConvoCiteJump, a_jump_starts_only_for_a_citation_of_the_current_conversation) {
  struct Case {
    std::uint64_t epoch;
    std::size_t index;
    std::uint64_t n;
    bool starts;
  };
  // Each case after the first breaks one condition: epoch 6 is an older conversation, message 0 is
  // the question and has no citations, and message 1 has hits 1 and 2 but no 3.
  for (const Case c :
       {Case{7, 1, 2, true}, Case{6, 1, 2, false}, Case{7, 0, 2, false}, Case{7, 1, 3, false}}) {
    SCOPED_TRACE(std::to_string(c.epoch) + "/" + std::to_string(c.index) + "/" +
                 std::to_string(c.n));
    ConvoPane p = pane_with_cites();
    // The transcript of a view showing the pane, following its end.
    convo::TranscriptScroll view;
    // The view has to see the pane once before the jump. A view that looks for the first time
    // afterwards treats the jump as old and doesn't take it.
    convo::take_asks(view, p);
    EXPECT_EQ(convo::start_cite_jump(p, c.epoch, c.index, c.n), c.starts);
    convo::take_asks(view, p);
    if (c.starts) {
      EXPECT_TRUE(p.cites_open.contains(1));
      EXPECT_FALSE(view.follow_tail);
      EXPECT_EQ(view.tail_frames, 0);
      // The highlight is kept in the pane, so its views share it; the scroll target and its
      // six-frame budget belong to the one view.
      EXPECT_EQ(p.cite_jump.highlight, (CiteRef{1, 2}));
      EXPECT_EQ(view.jump, (CiteRef{1, 2}));
      EXPECT_EQ(view.jump_frames, 6);
      EXPECT_EQ(p.cite_jump.generation, 1u);
    } else {
      EXPECT_TRUE(p.cites_open.empty());
      EXPECT_TRUE(view.follow_tail);
      EXPECT_FALSE(view.jump);
      EXPECT_EQ(p.cite_jump.generation, 0u);
    }
  }
}

}  // namespace

namespace {

TEST(ConvoBubble, user_bubble_width_is_estimated_from_characters) {
  using vestral_desktop::app::convo::BubbleWidth;
  using vestral_desktop::app::convo::user_bubble_width;
  struct Case {
    std::string text;
    BubbleWidth want;
  };
  std::string cjk40;
  for (int i = 0; i < 40; ++i) cjk40 += "\u4E2D";
  // Narrow characters count 8 px and wide ones 17, plus 32 px around the text. One line gets a set
  // width only above 280 px: 32 letters give 288, and the text part is then stretched to 256 ×
  // 1.15 + 32 = 326.4. A line break inside the text sets a width however short it is, taken from
  // the widest line.
  const std::vector<Case> cases = {
      {"hi", {false, std::nullopt}},
      {"", {false, std::nullopt}},
      {std::string(31, 'a'), {false, std::nullopt}},  // 248 + 32 = 280 is not over
      {std::string(32, 'a'), {true, 256 * 1.15 + 32}},
      {cjk40, {true, std::nullopt}},  // 680 × 1.15 + 32 > 480: the whole row
      {"a\nb", {true, 8 * 1.15 + 32}},
      {"\n\n  hi  \n\n", {false, std::nullopt}},  // blank lines around do not count
      {"a\r\nbb", {true, 16 * 1.15 + 32}},
      // U+1FFF still counts 8, U+2010 counts 17.
      {"\u1FFF\n\u2010", {true, 17 * 1.15 + 32}},
  };
  for (const auto& c : cases) EXPECT_EQ(user_bubble_width(c.text), c.want) << c.text;
}

}  // namespace

namespace {

TEST(ConvoVision, video_ability_reads_the_catalog_entry_of_the_model) {
  using ::data::CatalogModel;
  using vestral_desktop::app::convo::VideoAbility;
  auto model = [](std::string id, std::optional<std::vector<std::string>> features) {
    CatalogModel m;
    m.id = std::move(id);
    m.features = std::move(features);
    return m;
  };
  // Feature names match by exact case: looker lists Video with a capital and counts as unable.
  const std::vector<CatalogModel> catalog = {
      model("watcher", std::vector<std::string>{"image", "video"}),
      model("looker", std::vector<std::string>{"image", "Video"}),
      model("bare", std::vector<std::string>{}),
      model("old", std::nullopt),
      model("watcher", std::vector<std::string>{}),  // only the first entry of an id counts
  };
  struct Case {
    std::string id;
    VideoAbility want;
  };
  // No needs an entry whose feature list lacks video, and an empty list is enough. With no list,
  // or no entry under the id, the answer is Unknown, which keeps missing data apart from a real
  // no.
  const std::vector<Case> cases = {
      {"watcher", VideoAbility::Yes},    {"looker", VideoAbility::No},
      {"bare", VideoAbility::No},        {"old", VideoAbility::Unknown},
      {"absent", VideoAbility::Unknown}, {"", VideoAbility::Unknown}};
  for (const auto& c : cases)
    EXPECT_EQ(vestral_desktop::app::convo::video_ability(c.id, catalog), c.want) << c.id;
}

}  // namespace

}  // namespace convo_rules_test
