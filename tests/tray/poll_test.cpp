// The 150 ms loop: click dispatch, the refresh and engine-poll cadence, sending only changed
// menus, and the tray thread's relay keeping only the newest model of a burst.
#include "tray/poll.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QTest>
#include <fstream>
#include <sstream>

#include "fake_host.h"
#include "texts/i18n.h"
#include "tray/backend.h"

namespace {

using Calls = std::vector<std::string>;
using tray_test::FakeHost;

// Pairs the loop with the far ends of its two channels, so a test plays the tray service (sending
// clicks) and the tray thread (taking models) without starting either.
struct Wired {
  tray::Sender<std::string> clicks;    // what the tray service would send
  tray::Receiver<tray::Model> models;  // what the tray thread would receive
  std::unique_ptr<tray::PollLoop> loop;
};

// Here `first` stands for the menu already on show: refresh() compares the next model with it, so
// a test picks what counts as unchanged by what it passes in.
Wired wire(FakeHost& host, const tray::Model& first) {
  auto [click_tx, click_rx] = tray::channel<std::string>();
  auto [model_tx, model_rx] = tray::channel<tray::Model>();
  Wired w{std::move(click_tx), std::move(model_rx), nullptr};
  w.loop = std::make_unique<tray::PollLoop>(
      host, tray::TrayState{std::move(model_tx), std::move(click_rx), first});
  return w;
}

class TrayPoll : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both flags are global and outlive a test. One test below leaves QUITTING set, which changes
    // the menu that refresh() builds, so each test has to start from false.
    tray::QUITTING = false;
    tray::force_quit::FORCED = false;
  }
  FakeHost host;
};

TEST_F(TrayPoll, clicks_of_one_tick_are_dispatched_in_order_before_the_counter_moves) {
  Wired w = wire(host, {});
  w.clicks.send("open");
  w.clicks.send("engine");
  // An id that names no action sits between valid ones, to show that it yields no host call and
  // does not stop the "free" queued after it.
  w.clicks.send("bogus");
  w.clicks.send("free");
  w.loop->tick();
  EXPECT_EQ(host.calls(), (Calls{"show", "start_engine", "unload_all"}));
  EXPECT_EQ(w.loop->ticks(), 1u);
}

TEST_F(TrayPoll, refresh_every_7th_tick_poll_every_53rd_and_refresh_first_when_both) {
  Wired w = wire(host, {});
  std::vector<std::pair<std::uint32_t, std::string>> events;
  // 371 is 7 * 53, the first tick on which both cadences fall together, so a run of this length
  // covers every pairing of the two up to that point.
  for (std::uint32_t i = 1; i <= 371; ++i) {
    // Emptied before each tick, so whatever is recorded afterwards belongs to tick i and can be
    // stored with its number.
    host.clear();
    w.loop->tick();
    for (const std::string& c : host.calls()) events.emplace_back(i, c);
  }
  std::vector<std::pair<std::uint32_t, std::string>> want;
  for (std::uint32_t i = 1; i <= 371; ++i) {
    // The snapshot goes in before the poll, so the comparison also fixes their order on tick 371.
    // The full list holds 371 / 7 = 53 snapshots and 371 / 53 = 7 polls.
    if (i % 7 == 0) want.emplace_back(i, "snapshot");
    if (i % 53 == 0) want.emplace_back(i, "poll_engine");
  }
  EXPECT_EQ(events, want);
  EXPECT_EQ(events.back(), (std::pair<std::uint32_t, std::string>{371, "poll_engine"}));
  EXPECT_EQ(events[events.size() - 2], (std::pair<std::uint32_t, std::string>{371, "snapshot"}));
}

TEST_F(TrayPoll, a_menu_is_sent_only_when_it_differs_from_the_last_one) {
  // Seeding the loop with the very model that the host's snapshot produces makes the first refresh
  // a no-op.
  Wired w = wire(host, tray::build_model(host.snap, false));
  w.loop->refresh();
  EXPECT_FALSE(w.models.try_recv().has_value()) << "unchanged state sends nothing";

  host.snap.engine_up = true;
  host.snap.engine_port = 9000;
  w.loop->refresh();
  const auto sent = w.models.try_recv();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(*sent, tray::build_model(host.snap, false));
  w.loop->refresh();
  EXPECT_FALSE(w.models.try_recv().has_value());

  // The snapshot stays as it was and only the flag changes, so a model arrives here only if
  // refresh() takes the flag into account as well.
  tray::QUITTING = true;
  w.loop->refresh();
  const auto quitting = w.models.try_recv();
  ASSERT_TRUE(quitting.has_value());
  EXPECT_EQ(quitting->entries[8].label, i18n::tr("tray.quit_now"));
}

TEST_F(TrayPoll, a_menu_the_tray_thread_can_no_longer_take_still_becomes_the_last) {
  Wired w = wire(host, tray::build_model(host.snap, false));
  // Dropping the receiver makes the loop's next send fail. The model must still be stored as the
  // last one, or each later refresh would find a difference and try to send again.
  w.models.reset();
  host.snap.engine_up = true;
  w.loop->refresh();
  EXPECT_EQ(w.loop->tray_state()->last, tray::build_model(host.snap, false));
}

TEST_F(TrayPoll, without_a_tray_the_loop_still_polls_the_engine) {
  tray::PollLoop loop(host, std::nullopt);
  // 106 is 2 * 53, which gives polls on ticks 53 and 106. The multiples of 7 in between leave no
  // "snapshot" in the calls, since there is no menu to refresh.
  for (int i = 0; i < 106; ++i) loop.tick();
  EXPECT_EQ(host.calls(), (Calls{"poll_engine", "poll_engine"}));
  EXPECT_FALSE(loop.has_tray());
}

// Ticks come every 150 ms: never sooner (a late event loop only makes them later), so three
// ticks span at least nearly 450 ms, whatever the machine's load.
TEST_F(TrayPoll, started_loop_ticks_on_the_event_loop_every_150_ms) {
  tray::Running r = tray::run_without_tray(host);
  EXPECT_EQ(r.loop->period(), std::chrono::milliseconds(150));
  ASSERT_TRUE(QTest::qWaitFor([&] { return r.loop->ticks() >= 1; }, 30000));
  // Measuring starts from a tick already seen, so startup time does not count. The bound for three
  // more is 450 * 95 / 100 = 427 in integer arithmetic, less 20 for the delay in noticing the
  // first, which makes 407 ms.
  const std::uint32_t first = r.loop->ticks();
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return r.loop->ticks() >= first + 3; }, 30000));
  // A coarse timer may fire up to 5% early; the first tick was seen a moment after it ran.
  EXPECT_GE(clock.elapsed(), 3 * 150 * 95 / 100 - 20);
}

TEST(TrayRelay, only_the_newest_model_of_a_burst_is_applied) {
  auto [tx, rx] = tray::channel<tray::Model>();
  // All three models are queued before the relay starts, so it finds them as one burst. The sender
  // is then closed, which lets relay() return on this same thread once the queue is empty.
  for (const char* tip : {"one", "two", "three"}) tx.send(tray::Model{{}, tip});
  tx.reset();
  std::vector<std::string> applied;
  tray::linux::relay(rx, [&](tray::Model m) {
    applied.push_back(m.tooltip);
    return true;
  });
  EXPECT_EQ(applied, std::vector<std::string>{"three"});
}

// Suppressing duplicates is the sender's job; the relay applies what it is given.
TEST(TrayRelay, identical_models_sent_apart_are_each_applied) {
  auto [tx, rx] = tray::channel<tray::Model>();
  std::atomic<int> applied{0};
  // The receiver moves into the thread's closure, which makes the thread its sole owner. The
  // lambda is mutable because relay() works on that captured receiver.
  std::thread relay([&, rx = std::move(rx)]() mutable {
    tray::linux::relay(rx, [&](tray::Model) {
      ++applied;
      return true;
    });
  });
  // Gives up after 2000 sleeps of 1 ms and returns the count it reached, so a stuck relay shows as
  // a failed comparison rather than a hang.
  const auto wait_applied = [&](int n) {
    for (int i = 0; i < 2000 && applied.load() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return applied.load();
  };
  tx.send(tray::Model{{}, "same"});
  EXPECT_EQ(wait_applied(1), 1);
  // Sent only after the first was applied. Queued together, the two could be taken as one burst
  // and applied once.
  tx.send(tray::Model{{}, "same"});
  EXPECT_EQ(wait_applied(2), 2);
  // Closing the sender is what ends the relay. Without it the join below would wait forever.
  tx.reset();
  relay.join();
}

TEST(TrayRelay, a_vanished_service_is_said_once_and_ends_the_relay) {
  QTemporaryFile file;
  ASSERT_TRUE(file.open());
  // Keeps a duplicate of the real standard error, so that it can be put back before the assertions
  // on the captured text.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(file.handle(), STDERR_FILENO);

  auto [tx, rx] = tray::channel<tray::Model>();
  tx.send(tray::Model{{}, "a"});
  int updates = 0;
  std::thread relay([&, rx = std::move(rx)]() mutable {
    tray::linux::relay(rx, [&](tray::Model) {
      ++updates;
      // False tells the relay that the service is gone. It must stop after this one call, which is
      // why the updates are counted.
      return false;
    });
  });
  relay.join();  // ends although the queue stays open
  // The receiver lived in the thread's closure and was destroyed with it, so a send after the join
  // has nobody left to take it.
  EXPECT_FALSE(tx.send(tray::Model{})) << "the receiving end is gone";

  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::ifstream in(file.fileName().toStdString());
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(updates, 1);
  // Compares the whole captured text, so a second notice or any other output on standard error
  // would fail as well.
  EXPECT_EQ(ss.str(), std::string(tray::linux::LOST_LINE) + "\n");
}

}  // namespace
