// The one road of streamed text: the relay that carries a request's events to the UI thread in
// batches (coalesced, bounded, in order, ended once, stopped when the run moves on, silent once the
// Desktop is gone, no pool thread waiting) and the answer record that grows in place and words its
// error when it is drawn.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <vector>

#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/stream/answer.h"
#include "app/stream/relay.h"
#include "app_env.h"
#include "prefs/config.h"
#include "texts/i18n.h"

namespace stream_test {

namespace {

using namespace vestral_desktop;
namespace chat = serve::chat;
using app::Desktop;
using app::stream::Answer;
using app::stream::Events;

// Default preferences marked as read from nowhere, so each test starts from the same settings.
config::Loaded fresh() { return config::Loaded{config::DesktopPrefs{}, config::Source::Absent}; }

// What the handlers saw, kept apart from the Desktop so it outlives it.
struct Seen {
  std::vector<std::string> tokens;
  // One entry for each call of the events handler, holding the size of that batch; tokens alone
  // would not show how the events were split.
  std::vector<size_t> batch_sizes;
  int ends = 0;
};

// Both handlers hold the shared_ptr by value, so the record stays valid even when the Desktop or
// the test's own pointer goes first. keep_going is what the events handler returns each time:
// false tells the relay that the run has moved on and wants no more.
app::stream::Handlers recording(const std::shared_ptr<Seen>& seen, bool keep_going = true) {
  return {[seen, keep_going](Desktop&, const Events& events) {
            seen->batch_sizes.push_back(events.size());
            // Events other than tokens count in batch_sizes but leave nothing in tokens.
            for (const auto& ev : events)
              if (const auto* t = std::get_if<chat::Token>(&ev)) seen->tokens.push_back(t->text);
            return keep_going;
          },
          [seen](Desktop&) { ++seen->ends; }};
}

}  // namespace

TEST(StreamRelay, a_burst_arrives_in_order_in_bounded_batches_and_ends_once) {
  Desktop d(fresh(), false);
  auto seen = std::make_shared<Seen>();
  constexpr int SENT = 3000;
  std::latch sent(1);
  app::stream::relay(
      d,
      [&sent](chat::EventSender tx) {
        for (int i = 0; i < SENT; ++i) tx.send(chat::Token{std::to_string(i)});
        // Dropping the sender is what ends the stream. It happens before the latch opens, so the
        // end is already in when the UI thread starts to drain; left to the lambda's return, it
        // could come after the latch.
        tx.reset();
        sent.count_down();
      },
      recording(seen));
  // The UI thread turns no event loop until every event and the end are in: one wake was posted
  // for all of them, and its drains hand them over a bounded batch at a time.
  sent.wait();
  ASSERT_TRUE(app_test::wait_until([&] { return seen->ends == 1; }));
  // Waiting on after the first end gives a wrongly repeated end the time to show up before ends is
  // checked again.
  ASSERT_TRUE(app_test::wait_quiet());
  EXPECT_EQ(app::stream::live_streams(), 0);
  ASSERT_EQ(seen->tokens.size(), size_t(SENT));
  for (int i = 0; i < SENT; ++i) ASSERT_EQ(seen->tokens[size_t(i)], std::to_string(i)) << i;
  // A batch holds at most 1024 events: 3000 - 1024 - 1024 leaves 952 for the last one.
  EXPECT_EQ(seen->batch_sizes, (std::vector<size_t>{1024, 1024, 952}));
  EXPECT_EQ(seen->ends, 1);
}

// The latches fix the order: one token is sent, the handler takes it and returns false, the end is
// reported, and only then may the request send again. The first send after that must already be
// refused.
TEST(StreamRelay, a_run_that_moved_on_stops_the_request_at_its_next_send) {
  Desktop d(fresh(), false);
  auto seen = std::make_shared<Seen>();
  std::latch first_sent(1);
  std::latch go_on(1);
  // Starts at -1 so that a request that never reached its loop cannot pass for one with 0 accepted
  // sends.
  std::atomic<int> sends_after = -1;  // sends accepted once the run had moved on
  std::atomic<bool> returned = false;
  app::stream::relay(
      d,
      [&](chat::EventSender tx) {
        tx.send(chat::Token{"first"});
        first_sent.count_down();
        go_on.wait();
        int accepted = 0;
        while (accepted < 100000 && tx.send(chat::Token{"more"})) ++accepted;
        sends_after = accepted;
        // Set last: once the test sees it, sends_after is written and the lambda no longer touches
        // the locals it captured by reference.
        returned = true;
      },
      recording(seen, false));
  first_sent.wait();
  // The end is reported while the request is still blocked on go_on, so it comes from the
  // handler's refusal and not from the sender being dropped.
  ASSERT_TRUE(app_test::wait_until([&] { return seen->ends == 1; }));
  go_on.count_down();
  ASSERT_TRUE(app_test::wait_until([&] { return returned.load(); }));
  ASSERT_TRUE(app_test::wait_quiet());
  EXPECT_EQ(app::stream::live_streams(), 0);
  EXPECT_EQ(sends_after.load(), 0) << "the request went on sending into a receiver that was gone";
  // The handler records its batch before it returns false, so the token that met the refusal is
  // still kept.
  EXPECT_EQ(seen->tokens, (std::vector<std::string>{"first"}));
  EXPECT_EQ(seen->ends, 1);
}

// The request is held on a latch before its first send, which stands for a server that says
// nothing for a long time. Meanwhile the stream must count as live and yet occupy no thread of the
// work pool.
TEST(StreamRelay, a_silent_stream_keeps_no_pool_thread_waiting) {
  Desktop d(fresh(), false);
  auto seen = std::make_shared<Seen>();
  std::latch started(1);
  std::latch go_on(1);
  app::stream::relay(
      d,
      [&](chat::EventSender tx) {
        started.count_down();
        go_on.wait();
        tx.send(chat::Token{"late"});
      },
      recording(seen));
  started.wait();
  // The Desktop's own start-up work may still run on the pool; once it is done, nothing of the
  // stream is there.
  EXPECT_TRUE(app_test::wait_until([] { return app::work_pool().activeThreadCount() == 0; }));
  // The count is read again after things settle, since a single zero could be a moment between two
  // pool jobs.
  app_test::settle();
  EXPECT_EQ(app::work_pool().activeThreadCount(), 0);
  EXPECT_EQ(app::stream::live_streams(), 1);
  EXPECT_TRUE(seen->batch_sizes.empty());
  go_on.count_down();
  // The lambda's sender goes when it returns, so the end follows the late token without an
  // explicit reset.
  ASSERT_TRUE(app_test::wait_until([&] { return seen->ends == 1; }));
  EXPECT_EQ(seen->tokens, (std::vector<std::string>{"late"}));
}

TEST(StreamRelay, a_desktop_closed_mid_stream_hears_nothing_more) {
  // Held by pointer so that the test can destroy the Desktop while the request is still waiting to
  // send.
  auto d = std::make_unique<Desktop>(fresh(), false);
  auto seen = std::make_shared<Seen>();
  std::latch go_on(1);
  std::atomic<bool> returned = false;
  app::stream::relay(
      *d,
      [&](chat::EventSender tx) {
        go_on.wait();
        tx.send(chat::Token{"after"});
        tx.reset();
        returned = true;
      },
      recording(seen));
  // The Desktop goes before the latch opens, so the token and the end are both sent to a Desktop
  // that no longer exists.
  d.reset();
  go_on.count_down();
  ASSERT_TRUE(app_test::wait_until([&] { return returned.load(); }));
  EXPECT_TRUE(app_test::wait_until([] { return app::stream::live_streams() == 0; }))
      << "a stream of a closed Desktop was kept";
  EXPECT_TRUE(seen->batch_sizes.empty());
  EXPECT_EQ(seen->ends, 0);
}

TEST(StreamAnswer, events_grow_the_text_in_place_and_an_error_ends_it) {
  i18n::EN = true;
  const auto boom = chat::Error{i18n::Message::verbatim("boom")};
  chat::Done cut;
  cut.truncated = true;
  cut.timings = timings::Timings::parse(nlohmann::json{{"timings", {{"tok_per_s", 2}}}});
  struct Case {
    const char* name;
    std::vector<chat::StreamEvent> events;
    std::string shown;
    std::string text;
    // False means the event left the shown text as it was, as with an empty token, a progress
    // event or anything after an error.
    std::vector<bool> changed;  // what apply() said for each event
    bool truncated = false;
  };
  const Case cases[] = {
      {"tokens append",
       {chat::Token{"Bon"}, chat::Token{"jour"}},
       "Bonjour",
       "Bonjour",
       {true, true}},
      {"an error after text takes a line of its own",
       {chat::Token{"Bon"}, boom},
       "Bon\n\u26A0 boom",
       "Bon",
       {true, true}},
      {"an error alone is its line", {boom}, "\u26A0 boom", "", {true}},
      {"an empty token is no text before the error",
       {chat::Token{""}, boom},
       "\u26A0 boom",
       "",
       {false, true}},
      {"nothing after the error",
       {boom, chat::Token{"x"}, boom},
       "\u26A0 boom",
       "",
       {true, false, false}},
      {"the end keeps its figures and shows nothing",
       {chat::Token{"a"}, cut},
       "a",
       "a",
       {true, false},
       true},
      {"progress events show nothing",
       {chat::Prefill{1, 2}, chat::KbProgress{1, 2}, chat::ContextCompressing{}},
       "",
       "",
       {false, false, false}},
  };
  for (const auto& c : cases) {
    Answer a;
    const uint64_t base = a.base();
    std::vector<bool> changed;
    for (const auto& ev : c.events) changed.push_back(a.apply(ev));
    EXPECT_EQ(a.shown(), c.shown) << c.name;
    EXPECT_EQ(a.text(), c.text) << c.name;
    // error_line() brings its own line break when there is text before it: "Bon" plus "\n⚠ boom".
    // With no text it is just "⚠ boom".
    EXPECT_EQ(a.text() + a.error_line(), c.shown) << c.name;
    EXPECT_EQ(changed, c.changed) << c.name;
    EXPECT_EQ(a.truncated(), c.truncated) << c.name;
    // The truncated flag also serves as the expectation for the timings, because cut is the one
    // event in the table that carries either of them.
    EXPECT_EQ(a.timings().has_value(), c.truncated) << c.name;
    EXPECT_EQ(a.empty(), c.shown.empty()) << c.name;
    // An unchanged base tells a reader that what it has already taken is still the start of the
    // text, so only the new tail matters.
    EXPECT_EQ(a.base(), base) << c.name << ": events only extend the text";
  }
}

TEST(StreamAnswer, a_replaced_text_takes_a_base_no_other_answer_has) {
  Answer a;
  Answer b;
  EXPECT_NE(a.base(), b.base());
  // A copy holds the same text and so shares the base; a new one is needed only once the text is
  // replaced.
  const Answer copy = a;
  EXPECT_EQ(copy.base(), a.base());
  a.apply(chat::Token{"x"});
  const uint64_t grown = a.base();
  a.set_text("other");
  EXPECT_NE(a.base(), grown);
  EXPECT_EQ(a.shown(), "other");
  const uint64_t set = a.base();
  a.apply(chat::Error{i18n::Message::verbatim("e")});
  // Clearing counts as a replacement: it drops the text and the error together and takes another
  // base.
  a.clear();
  EXPECT_NE(a.base(), set);
  EXPECT_TRUE(a.empty());
  EXPECT_FALSE(a.error());
}

TEST(StreamAnswer, the_error_is_worded_in_the_language_it_is_drawn_in) {
  Answer a;
  a.apply(chat::Token{"Bon"});
  a.apply(chat::Error{i18n::Message::tr("serve.err.slow")});
  // Going back to English at the end shows that the wording is not fixed at the first or the
  // latest drawing.
  for (const bool en : {true, false, true}) {
    i18n::EN = en;
    EXPECT_EQ(a.shown(), "Bon\n\u26A0 " + std::string(i18n::tr("serve.err.slow"))) << en;
  }
  i18n::EN = false;
  const std::string zh = a.shown();
  i18n::EN = true;
  // Without this the loop above would also pass if both languages had the same words for the key.
  EXPECT_NE(a.shown(), zh);
}

}  // namespace stream_test
