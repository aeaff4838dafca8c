// Menu dispatch, window showing, capability opening and the two-stage quit, against a recording
// host.
#include "tray/actions.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include "fake_host.h"

namespace {

using Calls = std::vector<std::string>;
using tray_test::FakeHost;
using tray_test::FakeScheduler;

// Each case gets a fresh host and a scheduler that only stores what it is given. The tables make a
// further host per row, because the call log and the settings of one row would otherwise carry
// into the next.
class TrayActions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process-wide flags: each case starts from a client that has not begun quitting.
    tray::QUITTING = false;
    tray::force_quit::FORCED = false;
  }
  FakeHost host;
  FakeScheduler sched;
};

TEST_F(TrayActions, each_row_runs_its_action) {
  struct Case {
    std::string id;
    std::function<void(FakeHost&)> given;
    Calls want;
  };
  // The page is chosen before the window is shown. The update row goes to its page in every phase
  // and selects the About tab only if it is not already selected; the phase then decides the last
  // call, and Busy and NotOffered add none. Ids are matched exactly, so "Open" does nothing.
  const std::vector<Case> cases = {
      {"open", {}, {"show"}},
      {"more", {}, {"navigate 17", "show"}},
      {"engine", [](FakeHost& h) { h.up = true; }, {"stop_engine"}},
      {"engine", [](FakeHost& h) { h.up = false; }, {"start_engine"}},
      {"free", {}, {"unload_all"}},
      {"update", {}, {"navigate 23", "show", "about_tab", "check_update"}},
      {"update", [](FakeHost& h) { h.about = true; }, {"navigate 23", "show", "check_update"}},
      {"update",
       [](FakeHost& h) { h.phase = tray::UpdatePhase::Busy; },
       {"navigate 23", "show", "about_tab"}},
      {"update",
       [](FakeHost& h) { h.phase = tray::UpdatePhase::Offered; },
       {"navigate 23", "show", "about_tab", "download_update"}},
      {"update",
       [](FakeHost& h) { h.phase = tray::UpdatePhase::Downloaded; },
       {"navigate 23", "show", "about_tab", "install_update"}},
      {"update",
       [](FakeHost& h) { h.phase = tray::UpdatePhase::RestartPending; },
       {"navigate 23", "show", "about_tab", "restart_for_update"}},
      // A row from an older menu, clicked after the copy turned out not to update itself.
      {"update",
       [](FakeHost& h) { h.phase = tray::UpdatePhase::NotOffered; },
       {"navigate 23", "show", "about_tab"}},
      {"", {}, {}},
      {"Open", {}, {}},
      {"unknown", {}, {}},
  };
  for (const Case& c : cases) {
    FakeHost h;
    // Rows that need only the defaults leave this function empty, and calling an empty
    // std::function throws.
    if (c.given) c.given(h);
    tray::on_menu(c.id, h, sched);
    EXPECT_EQ(h.calls(), c.want) << "id '" << c.id << "'";
  }
}

TEST_F(TrayActions, capability_ids_open_the_capability_at_that_position) {
  // The position is an unsigned decimal from 0 to 3 with at most one leading plus; leading zeros
  // are accepted, while spaces, a minus or trailing characters are not. 18446744073709551616 is
  // 2^64, which would wrap to 0 and open the first capability if overflow were not refused; one
  // less fits in 64 bits but is out of range.
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"cap:0", 0},
      {"cap:1", 1},
      {"cap:+1", 1},
      {"cap:2", 2},
      {"cap:+2", 2},
      {"cap:3", 3},
      {"cap:03", 3},
      {"cap:4", {}},
      {"cap:", {}},
      {"cap:+", {}},
      {"cap:-1", {}},
      {"cap:a", {}},
      {"cap:1a", {}},
      {"cap:++1", {}},
      {"cap: 1", {}},
      {"cap:18446744073709551616", {}},
      {"cap:18446744073709551615", {}},
      {"cap1", {}},
  };
  for (const auto& [id, pos] : cases) {
    FakeHost h;
    tray::on_menu(id, h, sched);
    if (pos) {
      const std::string d = std::to_string(*pos);
      // By default the fake has no landing page, so the refused "landing?" question is followed by
      // plain navigation to the page with the same number. The model is reported ready, so no
      // download is confirmed.
      EXPECT_EQ(h.calls(),
                (Calls{"landing? " + d + " default-model", "navigate " + d, "ensure " + d, "show"}))
          << id;
    } else {
      EXPECT_TRUE(h.calls().empty()) << id;
    }
  }
}

TEST_F(TrayActions, opening_a_capability_picks_the_model_and_starts_a_missing_download) {
  struct Case {
    std::function<void(FakeHost&)> given;
    Calls want;
    const char* what;
  };
  // The model comes from the fine-tuned path, then the imported path, then the capability's
  // default. A landing that opens takes the place of navigation. The download is confirmed only
  // when three things hold: the model is not ready, the prompt that is waiting belongs to this
  // very capability, and no other download is running. The last three rows change one of these at
  // a time. The window is shown last in every row.
  const std::vector<Case> cases = {
      {[](FakeHost& h) {
         h.ft = "/ft";
         h.imported = "/imp";
         h.has_landing = true;
       },
       {"landing? 2 /ft", "open_capability 2", "ensure 2", "show"},
       "fine-tuned first"},
      {[](FakeHost& h) { h.imported = "/imp"; },
       {"landing? 2 /imp", "navigate 2", "ensure 2", "show"},
       "then imported"},
      {[](FakeHost& h) {
         h.model_ready = false;
         h.awaiting = 2;
       },
       {"landing? 2 default-model", "navigate 2", "ensure 2", "confirm_download", "show"},
       "missing model downloads at once"},
      {[](FakeHost& h) {
         h.model_ready = false;
         h.awaiting = 2;
         h.downloading = true;
       },
       {"landing? 2 default-model", "navigate 2", "ensure 2", "show"},
       "another download runs: prompt only"},
      {[](FakeHost& h) {
         h.model_ready = false;
         h.awaiting = 1;
       },
       {"landing? 2 default-model", "navigate 2", "ensure 2", "show"},
       "another capability awaits"},
  };
  for (const Case& c : cases) {
    FakeHost h;
    c.given(h);
    tray::open_cap(h, 2);
    EXPECT_EQ(h.calls(), c.want) << c.what;
  }
}

TEST_F(TrayActions, show_main_needs_a_window_and_no_quit_in_progress) {
  tray::show_main(host);
  EXPECT_EQ(host.calls(), Calls{"show"});
  // A second host keeps the two reasons for refusal apart: here the window is missing although no
  // quit has begun.
  FakeHost no_window;
  no_window.window = false;
  tray::show_main(no_window);
  EXPECT_TRUE(no_window.calls().empty());
  host.clear();
  // The window is available again for this check, so the flag alone must stop it from being shown.
  tray::QUITTING = true;
  tray::show_main(host);
  EXPECT_TRUE(host.calls().empty());
}

TEST_F(TrayActions, first_quit_hides_records_and_quits_only_after_the_idle_stop_returns) {
  // Only hiding the window happens during the click itself. Writing the preference and stopping
  // the engine are handed to the background task, and quitting is left to that task's follow-up.
  tray::on_menu("quit", host, sched);
  EXPECT_TRUE(tray::QUITTING.load());
  EXPECT_FALSE(tray::force_quit::FORCED.load());
  EXPECT_EQ(host.calls(), (Calls{"close_to_tray"}))
      << "nothing that asks the engine on the UI thread";
  ASSERT_EQ(sched.tasks.size(), 1u);
  EXPECT_TRUE(sched.timers.empty()) << "the first quit has no time limit";

  // The stored halves are run by hand, work and then follow-up, so the log can be checked between
  // them: the stop has returned and the application has still not been told to quit.
  sched.tasks[0].work();
  EXPECT_EQ(host.calls(), (Calls{"close_to_tray", "user_stopped false", "serve stop --when-idle"}));
  sched.tasks[0].then();
  EXPECT_EQ(host.calls().back(), "quit");
}

TEST_F(TrayActions, while_quitting_only_quit_acts) {
  tray::quit_all(host, sched);
  // Drops the records of the first quit, so that anything left in the log afterwards comes from
  // the ignored rows.
  host.clear();
  for (const char* id : {"open", "update", "engine", "free", "more", "cap:0"})
    tray::on_menu(id, host, sched);
  tray::show_main(host);
  EXPECT_TRUE(host.calls().empty());
}

TEST_F(TrayActions, second_quit_stops_now_with_an_eight_second_bound_and_third_does_nothing) {
  tray::quit_all(host, sched);
  host.clear();
  tray::on_menu("quit", host, sched);
  EXPECT_TRUE(tray::force_quit::FORCED.load());
  // Task 0 belongs to the first quit and is never run here, as if its idle stop were still
  // waiting; task 1 is the immediate stop.
  ASSERT_EQ(sched.tasks.size(), 2u);
  ASSERT_EQ(sched.timers.size(), 1u);
  EXPECT_EQ(sched.timers[0].delay, std::chrono::milliseconds(8000));
  EXPECT_TRUE(host.calls().empty()) << "no second hide or preference write";

  // The stop hangs: the timer alone ends the client.
  sched.timers[0].then();
  // The timer's action quits by itself, without either stop having run or returned.
  EXPECT_EQ(host.calls(), Calls{"quit"});
  sched.tasks[1].work();
  EXPECT_EQ(host.calls().back(), "serve stop");

  // With the forced quit already under way, a third request adds neither a task nor a timer, so
  // the eight seconds are not started again.
  tray::quit_all(host, sched);
  EXPECT_EQ(sched.tasks.size(), 2u);
  EXPECT_EQ(sched.timers.size(), 1u);
}

TEST_F(TrayActions, quit_without_a_window_still_records_and_stops_when_idle) {
  // Without a window there is nothing to hide, so close_to_tray is missing from the log, but the
  // preference and the idle stop must not depend on it.
  host.window = false;
  tray::quit_all(host, sched);
  ASSERT_EQ(sched.tasks.size(), 1u);
  sched.tasks[0].work();
  EXPECT_EQ(host.calls(), (Calls{"user_stopped false", "serve stop --when-idle"}));
}

// The real scheduler: blocking work off the UI thread, the follow-up and timers back on it.
TEST_F(TrayActions, qt_scheduler_runs_work_in_background_and_follow_ups_on_the_ui_thread) {
  // The test body runs on the thread that owns the application object, which is therefore the UI
  // thread that follow-ups and timers must come back to.
  QThread* const ui = QThread::currentThread();
  // Written on a pool thread and read here, hence atomic. The other two pointers are expected to
  // be written on this thread, so plain ones do.
  std::atomic<QThread*> worker{nullptr};
  QThread* then_on = nullptr;
  QThread* timer_on = nullptr;
  tray::qt_scheduler().background([&] { worker = QThread::currentThread(); },
                                  [&] { then_on = QThread::currentThread(); });
  tray::qt_scheduler().after(std::chrono::milliseconds(30),
                             [&] { timer_on = QThread::currentThread(); });
  // The wait has to process events, since the follow-up and the timer are delivered through this
  // thread's event loop; a plain sleep would never see them. The 60000 ms are an upper limit, not
  // a delay.
  ASSERT_TRUE(QTest::qWaitFor([&] { return then_on != nullptr && timer_on != nullptr; }, 60000));
  EXPECT_NE(worker.load(), ui);
  // Not on Qt's global pool, which the UI thread itself waits on.
  EXPECT_TRUE(tray::background_pool().contains(worker.load()));
  EXPECT_FALSE(QThreadPool::globalInstance()->contains(worker.load()));
  EXPECT_EQ(then_on, ui);
  EXPECT_EQ(timer_on, ui);
}

// The real scheduler, with a count of the timers armed through it.
struct CountingScheduler : tray::Scheduler {
  int timers = 0;
  void background(std::function<void()> work, std::function<void()> then) override {
    tray::qt_scheduler().background(std::move(work), std::move(then));
  }
  void after(std::chrono::milliseconds delay, std::function<void()> then) override {
    // Counted when armed rather than when fired, so a timer that is still far from running is seen
    // as well.
    ++timers;
    tray::qt_scheduler().after(delay, std::move(then));
  }
};

TEST_F(TrayActions, graceful_quit_waits_for_the_idle_stop_however_long_it_takes) {
  CountingScheduler real;
  // Set before the quit starts, as the stop begins on another thread at once and could otherwise
  // return before it is held.
  host.hold_stop = true;
  tray::quit_all(host, real);
  // The stop is under way and held; no timer can end the wait, and nothing already posted does.
  ASSERT_TRUE(QTest::qWaitFor([&] { return host.calls().size() == 3; }, 60000));
  // Gives a follow-up that was posted too early the chance to run now, so that a premature "quit"
  // would appear in the log checked below.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(real.timers, 0) << "the graceful quit has no time limit";
  EXPECT_EQ(host.calls(), (Calls{"close_to_tray", "user_stopped false", "serve stop --when-idle"}));
  // Releases the stop that the worker is polling on. Its follow-up then has to pass through this
  // thread's event loop, which the wait below keeps running, before "quit" is logged.
  host.hold_stop = false;
  ASSERT_TRUE(QTest::qWaitFor([&] { return host.calls().back() == "quit"; }, 5000));
}

}  // namespace
