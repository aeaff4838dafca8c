// The video page: the words of its progress, cost and result lines (tables), and the page
// offscreen by element id: the plan loading and failing, the chips with the cost lines, a running
// job, the result and a failure; and a gallery of these in both themes and languages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/selection/ops.h"
#include "app/settings/ops.h"
#include "app/video/ops.h"
#include "app/video/rules.h"
#include "fit_probe.h"
#include "looks_probe.h"
#include "serve/runners.h"
#include "state_access.h"
#include "test_paths.h"
#include "texts/i18n.h"
#include "views/frame.h"
#include "views/video/texts.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;
using app::VideoOps;
using app::VideoPlan;
namespace oc = app::outcome;
namespace vv = views::video;
using S = image_events::StepProgress;

// Each case puts only the fields it needs into a fresh view and compares the whole line, so a
// change of wording, separator or rounding shows up here. The English texts are compared, so the
// global language switch is set first.
TEST(VideoTexts, progress_text) {
  i18n::EN = true;
  struct Case {
    std::function<void(app::ImageView&)> set;
    uint64_t elapsed;
    const char* want;
  };
  const std::vector<Case> cases = {
      {[](auto& v) {
         // Fields are steps finished, steps in all and seconds left. None finished reads as step
         // 1, the one being worked on, and 90 seconds is 1.5 minutes, rounded up to 2.
         v.step = S{0, 30, 90.0};
       },
       0, "Generating frames: step 1 of 30, about 2 min left"},
      {[](auto& v) {
         // Half a second left is under the one second from which a time left is told, so the line
         // falls back to the time gone, 12s.
         v.step = S{4, 30, 0.5};
       },
       12, "Generating frames: step 5 of 30 · 12s"},
      {[](auto& v) {
         v.step = S{1, 30, std::nullopt};
         // When both are set the tick wins over the step: 7 finished gives step 8, not the step 2
         // that v.step alone would give, and the time left also comes from the tick.
         v.tick = S{7, 30, 30.0};
       },
       0, "Generating frames: step 8 of 30, about 1 min left"},
      {[](auto& v) {
         // All 30 steps finished must not read as step 31 of 30; the line moves on to the joining
         // of picture and sound.
         v.step = S{30, 30, std::nullopt};
       },
       0, "Putting the picture and sound together, almost done"},
      {[](auto& v) {
         v.step = S{30, 30, std::nullopt};
         // The slow flag replaces the "almost done" ending, which would be untrue by then, with
         // the advice to wait or stop.
         v.slow = true;
       },
       0,
       "Putting the picture and sound together · taking much longer than expected; you can keep "
       "waiting or press Stop"},
      {[](auto& v) { v.stage = "check"; }, 3, "Checking the frames… · 3s"},
      {[](auto& v) { v.stage = "write"; }, 0, "Saving…"},
      {[](auto&) {}, 0, "Checking the description…"},
      {[](auto& v) { v.stage = "switching"; }, 0, "Getting ready to generate…"},
      {[](auto& v) { v.stage = "denoise"; }, 0, "Getting ready…"},
      {[](auto& v) {
         // A part's progress is enough to choose the line, with neither step nor stage set.
         v.part = image_events::PartProgress{"vae_encode", 1, 4};
       },
       0, "Reading the reference image…"},
  };
  for (const auto& c : cases) {
    // A new view for each case keeps the step, tick or flag of one case out of the next.
    app::ImageView v;
    c.set(v);
    EXPECT_EQ(vv::progress_text(v, true, c.elapsed), c.want);
  }
}

// Covers the figures in the cost, progress and result lines, above all the rounding to minutes at
// the ends of what the number types hold. The plan is built up as the test goes on, so the later
// checks rely on the fields set earlier.
TEST(VideoTexts, cost_and_result_lines) {
  i18n::EN = true;
  VideoPlan plan;
  plan.choices = {5, 10};
  plan.max_seconds = 10;
  plan.default_seconds = 10;
  // The estimate is for a clip of 10 seconds and runs from 150 to 400 seconds. The line shows 2.5
  // minutes as 2 and 6.67 minutes as 7, so the range shown is not narrower than the estimate.
  plan.estimate = app::PlanEstimate{10, 150, 400};
  EXPECT_EQ(vv::cost_lines(plan, 10),
            std::vector<std::string>{"A 10-second clip with sound takes about 2 to 7 minutes on "
                                     "this computer. You can cancel at any time."});
  // The estimate was made for 10 seconds, so a length of 5 has no figures of its own and the line
  // says "several minutes" instead of borrowing them.
  const auto unknown = vv::cost_lines(plan, 5);
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0].rfind("A 5-second clip with sound takes several minutes", 0), 0u);
  plan.tier_64g = true;
  plan.peak_gb = 48;
  // With no length given there is no time line, and only the memory line that tier_64g brings is
  // left.
  const auto both = vv::cost_lines(plan, std::nullopt);
  EXPECT_EQ(both, std::vector<std::string>{
                      "Generating uses about 48 GB of memory, so close other large apps first. On "
                      "this computer each clip can be up to 10 seconds."});

  // The largest a reply can carry and past it, and nothing or less: never a figure that wrapped.
  const std::pair<double, const char*> minutes[] = {{30, "1"},
                                                    {0, "1"},
                                                    {59, "1"},
                                                    {60, "1"},
                                                    {61, "2"},
                                                    {120, "2"},
                                                    {-5, "1"},
                                                    {1e21, "307445734561825861"},
                                                    {1e300, "307445734561825861"}};
  // Minutes round up and never go below 1: 60 gives 1, 61 gives 2, and -5 gives 1. Huge values
  // stop at the largest unsigned 64-bit number of seconds, 18446744073709551615, which divided by
  // 60 and rounded up is 307445734561825861.
  for (const auto& [secs, m] : minutes) {
    app::Done done;
    done.seconds = secs;
    EXPECT_EQ(vv::done_line(done), std::string("Video ready · AI-generated · took ") + m + " min");
  }
  // The same table serves the time left, with one difference: below one second, as for 0 and -5,
  // the phrase is left out rather than shown as 1 minute. The time gone is 0, so nothing follows
  // in its place.
  for (const auto& [eta, m] : minutes) {
    app::ImageView v;
    v.step = S{0, 30, eta};
    const std::string left = std::string(", about ") + m + " min left";
    EXPECT_EQ(vv::progress_text(v, true, 0), eta >= 1 ? "Generating frames: step 1 of 30" + left
                                                      : "Generating frames: step 1 of 30")
        << eta;
  }
  // The longest expected run of a plan, up to the largest the reply's field holds.
  for (const auto& [max_s, hi] :
       {std::pair<uint32_t, const char*>{400, "7"}, {UINT32_MAX, "71582789"}}) {
    VideoPlan estimated = plan;
    // Without this the memory line would come too, and the comparison with a single line would
    // fail.
    estimated.tier_64g = false;
    estimated.estimate = app::PlanEstimate{10, 150, max_s};
    // 4294967295 seconds is 71582788.25 minutes, rounded up to 71582789. Rounding up by adding 59
    // in 32 bits would wrap to 58 and give 0 minutes.
    EXPECT_EQ(
        vv::cost_lines(estimated, 10),
        std::vector<std::string>{std::string("A 10-second clip with sound takes about 2 to ") + hi +
                                 " minutes on this computer. You can cancel at any time."})
        << max_s;
  }
  // A job that neither runs nor has ended has no line at all, which differs from an empty one.
  EXPECT_EQ(vv::status_text(app::GenJob{}, 0), std::nullopt);
  app::GenJob stopped;
  stopped.outcome = oc::Stopped{};
  EXPECT_EQ(vv::status_text(stopped, 0), "Stopped.");
  i18n::EN = false;
  // The plan still has tier_64g set, since the loop above changed only copies, so the first line
  // here is the Chinese memory line; it must not name a Mac.
  EXPECT_EQ(vv::cost_lines(plan, std::nullopt)[0].find("Mac"), std::string::npos);
  // The switch is global to the process, so it goes back to English for the tests that follow.
  i18n::EN = true;
}

// Shows the page in scenes written straight into the state of VideoOps, with no engine run behind
// them. A scene method only edits the state; the test calls flush() afterwards, before it looks at
// the widgets.
struct VideoPage : views_test::WindowTest {
  VideoPage() : WindowTest("video") {}
  VideoOps& ops = d.get<VideoOps>();
  // result() names this file as the finished clip, so SetUp writes a real one there.
  std::filesystem::path clip = std::filesystem::path(test_paths::OUTPUT_DIR) / "video-clip.mp4";

  void SetUp() override {
    i18n::EN = true;
    // Set before the page is opened, because opening it already asks for the plan.
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "video --plan");
    std::filesystem::create_directories(clip.parent_path());
    std::ofstream(clip) << "clip";
    show_window(1280, 900);
    // The sub-tab is chosen first, so that the page opens on the video body and not on another
    // one.
    d.get<app::SelectionOps>().set_media_sub(1);
    d.navigate(nav::Page::Image);
    // The tab coming into view asks for its plan (the double refuses); each scene is set after.
    flush();
    // Drops whatever the refused plan left behind, so each test starts from the loading scene.
    loading();
    flush();
  }
  // Ends the job a scene may have left marked as running, which no engine would ever finish, and
  // takes back the refusal of plans so that it does not reach later tests.
  void TearDown() override {
    app_test::edit(ops).job.running = false;
    flush();
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
  }
  // Gives an empty text when the id leads to no label, so a missing element fails the comparison
  // instead of crashing the test.
  QString label(const QString& id) {
    auto* l = qobject_cast<QLabel*>(find(id));
    return l ? l->text() : QString();
  }
  // Reads the "selected" property that the chip carries, not Qt's checked state. A missing chip
  // counts as not selected.
  bool selected(const QString& id) {
    auto* b = qobject_cast<QAbstractButton*>(find(id));
    return b && b->property("selected").toBool();
  }
  // The base of the other scenes: replacing the whole state clears the plan, job, result and
  // chosen length, so nothing of an earlier scene remains. The sequence number has to be set after
  // that, or the replacement would reset it.
  void loading() {
    auto& s = app_test::edit(ops);
    s = app::VideoState{};
    s.plan_seq = 99;  // a load in flight may not land over the scene
  }
  // The plan result holds either a plan or a message; a message in it is the failed load.
  void plan_error() {
    loading();
    app_test::edit(ops).plan = app::PlanResult{i18n::Message::verbatim("not enough memory")};
  }
  // A loaded plan with both cost lines: the estimate fits the default length of 10 seconds, and
  // tier_64g with peak_gb gives the memory line.
  void chips() {
    loading();
    VideoPlan plan;
    plan.choices = {5, 10};
    plan.max_seconds = 10;
    plan.default_seconds = 10;
    plan.estimate = app::PlanEstimate{10, 150, 400};
    plan.tier_64g = true;
    plan.peak_gb = 48;
    app_test::edit(ops).plan = app::PlanResult{plan};
  }
  void running() {
    chips();
    auto& s = app_test::edit(ops);
    s.job.begin();
    // Set after begin(), so that the job reads as 42 seconds old and not as just started.
    s.job.started = std::chrono::steady_clock::now() - std::chrono::seconds(42);
    // Reads as step 12 of 30 with 5 minutes left.
    s.job.view.step = S{11, 30, 300.0};
  }
  void result() {
    chips();
    app::Done done;
    done.path = clip.string();
    done.paths = {done.path};
    done.label = "Clip H3";
    // 312 seconds is 5.2 minutes, shown as 6.
    done.seconds = 312;
    app_test::edit(ops).result = done;
  }
  void failure() {
    chips();
    // Only the outcome is set and the job is not running, as after a run that has ended.
    app_test::edit(ops).job.outcome =
        oc::Failed{i18n::Message::verbatim("the engine ran out of memory")};
  }
};

}  // namespace

TEST_F(VideoPage, plan_states) {
  EXPECT_TRUE(shown("body-video"));
  EXPECT_TRUE(shown("video-plan-loading"));
  EXPECT_FALSE(shown("video-go"));
  EXPECT_FALSE(shown("video-intro"));

  plan_error();
  flush();
  EXPECT_TRUE(shown("video-intro"));
  EXPECT_EQ(label("video-plan-error"), "Couldn't generate the video: not enough memory");
  EXPECT_FALSE(shown("video-go"));
  EXPECT_FALSE(shown("video-fill-example"));
}

TEST_F(VideoPage, chips_follow_the_length_a_run_would_use) {
  chips();
  // The length kept in the state may be one the plan does not offer, so the chips and the cost
  // line have to follow the length a run would use, here 10, and not the stored 7.
  app_test::edit(ops).chosen = 7;  // not offered: the default is shown selected
  flush();
  EXPECT_TRUE(shown("video-secs-5"));
  EXPECT_TRUE(shown("video-secs-10"));
  EXPECT_TRUE(selected("video-secs-10"));
  EXPECT_FALSE(selected("video-secs-5"));
  EXPECT_TRUE(label("video-cost-0").startsWith("A 10-second clip with sound takes about 2 to 7"));
  EXPECT_TRUE(label("video-cost-1").startsWith("Generating uses about 48 GB"));
  EXPECT_TRUE(shown("video-empty"));

  QTest::mouseClick(find("video-secs-5"), Qt::LeftButton);
  flush();
  EXPECT_EQ(ops.state().chosen, 5);
  EXPECT_TRUE(selected("video-secs-5"));
  // The cost line changes with the chip: the plan's estimate is for 10 seconds only, so 5 gets the
  // wording without figures.
  EXPECT_TRUE(label("video-cost-0").startsWith("A 5-second clip with sound takes several"));
}

TEST_F(VideoPage, running_result_and_failure) {
  running();
  flush();
  EXPECT_TRUE(shown("video-stop"));
  EXPECT_FALSE(shown("video-go"));
  EXPECT_FALSE(shown("video-cost-0"));
  EXPECT_FALSE(shown("video-empty"));
  // Only the start is compared, since the job's clock keeps running and the end of the line may
  // change with it.
  EXPECT_TRUE(
      label("video-status").startsWith("Generating frames: step 12 of 30, about 5 min left"));
  QTest::mouseClick(find("video-secs-5"), Qt::LeftButton);
  flush();
  // The scene cleared the chosen length, so any value here could only have come from the click.
  EXPECT_FALSE(ops.state().chosen) << "a chip click while running changes nothing";

  result();
  flush();
  // The label takes the place that "AI-generated" has in the line of a result without one.
  EXPECT_EQ(label("video-done"), "Video ready · Clip H3 · took 6 min");
  EXPECT_TRUE(shown("video-reveal"));
  EXPECT_TRUE(shown("video-report"));
  EXPECT_FALSE(shown("video-empty"));

  failure();
  flush();
  EXPECT_EQ(label("video-status"), "Couldn't generate the video: the engine ran out of memory");
  EXPECT_FALSE(shown("video-empty"));
}

TEST_F(VideoPage, gallery) {
  auto& settings = d.get<app::SettingsOps>();
  // Each scene with the element that shows what its picture is for.
  struct Scene {
    const char* name;
    // Pointers to the fixture's scene methods, so that one table drives every theme and language.
    void (VideoPage::*set)();
    const char* shows;
  };
  const Scene scenes[] = {{"plan-loading", &VideoPage::loading, "video-plan-loading"},
                          {"plan-error", &VideoPage::plan_error, "video-plan-error"},
                          {"chips", &VideoPage::chips, "video-secs-5"},
                          {"running", &VideoPage::running, "video-stop"},
                          {"result", &VideoPage::result, "video-reveal"},
                          {"failure", &VideoPage::failure, "video-status"}};
  for (const bool light : {true, false})
    for (const bool en : {true, false}) {
      settings.set_theme(light ? "light" : "dark");
      settings.set_language(en ? "en" : "zh");
      for (const Scene& scene : scenes) {
        (this->*scene.set)();
        flush();
        // A check that does not stop the test, so one missing element still leaves the other
        // pictures to be saved.
        EXPECT_TRUE(shown(scene.shows)) << scene.name;
        save(scene.name, light, en);
      }
    }
  settings.set_theme("light");
  settings.set_language("en");
}

// A run started and finished from the mouse leaves no focus ring: the focus moves on by itself
// when the run button goes, which is no keyboard use. The next Tab shows where the focus is.
TEST_F(VideoPage, a_run_from_the_mouse_leaves_no_ring_and_tab_brings_one) {
  chips();
  flush();
  drive.click_seen("video-go");
  // Stands in for the run itself: the state is put into a running job, which takes away the button
  // that was just clicked and with it the place of the focus.
  running();
  flush();
  ASSERT_FALSE(shown("video-go"));
  result();
  flush();
  ASSERT_TRUE(shown("video-go"));
  // The message is only built when the check fails, and then there is a ringed widget to name, so
  // the null pointer of the passing case is never followed.
  EXPECT_EQ(looks_probe::ringed(&w), nullptr)
      << looks_probe::ringed(&w)->objectName().toStdString() << " shows a ring";
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  // The key goes to the widget that has the focus, as a real key press would, which is why one
  // must exist first.
  QTest::keyClick(focused, Qt::Key_Tab);
  QWidget* ring = looks_probe::ringed(&w);
  ASSERT_NE(ring, nullptr) << "Tab shows the ring";
  // The ring has to be on the widget the focus moved to, not left on the one before.
  EXPECT_EQ(ring, QApplication::focusWidget());
}

// An engine may offer many clip lengths. At the smallest window, in both languages, the chips take
// as many lines as they need and every chip and the Generate button stay in the window, where a
// click through it picks the length and presses the button.
TEST_F(VideoPage, many_lengths_wrap_and_leave_every_chip_and_the_button_in_reach) {
  auto& settings = d.get<app::SettingsOps>();
  VideoPlan plan;
  // Gives 19 lengths, from 2 to 29 in steps of 1.5. These values are exact in binary, so the
  // chosen length can be compared with == further down.
  for (double s = 2; s <= 30; s += 1.5) plan.choices.push_back(s);
  plan.max_seconds = plan.choices.back();
  plan.default_seconds = plan.max_seconds;
  for (const bool en : {true, false}) {
    settings.set_language(en ? "en" : "zh");
    // Clears the length picked in the first language, so the second pass cannot succeed on an old
    // choice.
    loading();
    app_test::edit(ops).plan = app::PlanResult{plan};
    w.resize(fit_probe::SMALLEST.first, fit_probe::SMALLEST.second);
    fit_probe::settle();
    flush();
    const std::string where = en ? "video chips, en" : "video chips, zh";
    fit_probe::check_fits(&w, where);
    // The page scrolls down (never sideways) to a control, as the wheel would bring it into sight.
    const auto into_sight = [&](const QString& id) {
      QWidget* x = find(id);
      // Leaves only this helper when the widget is missing; the check after each call then reports
      // the click that did not happen.
      ASSERT_NE(x, nullptr) << id.toStdString();
      // Climbs to the nearest scroll area around the widget and scrolls that one only.
      for (QWidget* p = x->parentWidget(); p; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p); area && area->widget()) {
          // The position is taken within the scrolled content, so it does not depend on how far
          // the page is scrolled already. The 8 pixels leave a little room above, and the scroll
          // bar keeps the value within its range.
          area->verticalScrollBar()->setValue(x->mapTo(area->widget(), QPoint(0, 0)).y() - 8);
          break;
        }
      flush();
      drive.click_seen(id);
    };
    // The first, the last and one from the middle, 12.5, so that different lines of chips are
    // tried and an id with a fraction is among them.
    for (const double c : {plan.choices.front(), plan.choices.back(), plan.choices[7]}) {
      into_sight(QString::fromStdString("video-secs-" + app::video::seconds_text(c)));
      EXPECT_EQ(ops.state().chosen, c) << where;
    }
    auto* go = qobject_cast<QAbstractButton*>(find("video-go"));
    ASSERT_NE(go, nullptr);
    // Counts the button's own signal, so the check does not depend on whether a run then starts.
    // It must be connected before the click.
    QSignalSpy pressed(go, &QAbstractButton::clicked);
    into_sight("video-go");
    EXPECT_EQ(pressed.count(), 1) << where << ": the click does not reach Generate";
  }
  settings.set_language("en");
  w.resize(1280, 900);
}

// The engine's own words come through as they are, a path with no place to break among them: the
// plan's failure, a job's failure and a result's label and attribution wrap at the smallest
// window instead of widening the page.
TEST_F(VideoPage, long_engine_errors_keep_to_the_window) {
  // The file name is 120 letters without a space, so wrapping at words alone could not keep it
  // within the window.
  const std::string path =
      "/home/someone/.orvalis/models/" + std::string(120, 'm') + ".safetensors";
  const std::pair<const char*, std::function<void()>> scenes[] = {
      {"plan error",
       [&] {
         loading();
         app_test::edit(ops).plan = app::PlanResult{i18n::Message::verbatim("missing " + path)};
       }},
      {"job failure",
       [&] {
         chips();
         app_test::edit(ops).job.outcome = oc::Failed{i18n::Message::verbatim("missing " + path)};
       }},
      {"result", [&] {
         result();
         // result() has to come first: it fills the optional that is opened here.
         auto& done = *app_test::edit(ops).result;
         done.label = "Clip-" + std::string(90, 'L');
         done.attribution = "Made with https://example.invalid/" + std::string(110, 'a');
       }}};
  // Done once before the loop, so each long text arrives in a window that is already at its
  // smallest.
  w.resize(fit_probe::SMALLEST.first, fit_probe::SMALLEST.second);
  for (const auto& [name, set] : scenes) {
    set();
    fit_probe::settle();
    flush();
    fit_probe::check_fits(&w, name);
  }
  w.resize(1280, 900);
}
