// The music tab of the media page offscreen, driven by element id: the plan's loading, error and
// form states, the length, language and instrumental buttons, a result of six versions drawn as
// four lines, and a gallery of the plan, running and versions states in both themes and
// languages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QThread>
#include <filesystem>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/defaults/ops.h"
#include "app/gen/remote_job.h"
#include "app/music/ops.h"
#include "app/selection/ops.h"
#include "app/settings/ops.h"
#include "serve/endpoint.h"
#include "serve/runners.h"
#include "serve/status.h"
#include "state_access.h"
#include "texts/i18n.h"
#include "ui/styles.h"
#include "views/frame.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;
using app::MusicOps;
using app::MusicState;
using app::music::MusicLang;
using app::music::MusicPlan;

// The default of 60 seconds is left out of choices on purpose of coverage: a button for 60 can
// then come only from default_seconds. The two default versions feed the intro sentence, and
// listing "zh" as experimental drives the language label and its note.
MusicPlan plan() {
  MusicPlan p;
  p.min_seconds = 10;
  p.max_seconds = 300;
  p.choices = {30, 90, 120};
  p.default_seconds = 60;
  p.default_versions = 2;
  p.experimental_languages = {"zh"};
  return p;
}

// Fixture for the music tab. Tests write straight into the live state through app_test::edit and
// then call flush() before they read widgets, so a check placed between the edit and the flush
// would still see the previous drawing.
struct MusicPage : views_test::WindowTest {
  MusicPage() : WindowTest("music", 0, 0) {}

  // The default slot and the catalog have to name the same id, here "tune-1", as a listed and as
  // an installed model. Both are filled before show_window, so the first drawing already finds a
  // music model.
  void SetUp() override {
    auto& table = app_test::edit(d.get<app::DefaultsOps>()).table;
    data::engine_defaults::SlotPick pick;
    pick.run_id = "tune-1";
    pick.model_installed = true;
    table.slots["music"] = pick;
    table.ability_slots["music"] = "music";
    table.loaded = true;
    data::CatalogModel m;
    m.id = "tune-1";
    m.category = "music";
    auto& catalog = app_test::edit(d.get<app::CatalogOps>());
    catalog.installed_ids = {m.id};
    catalog.models = {m};
    show_window(1280, 900);
    flush();
  }
  void TearDown() override {
    d.get<MusicOps>().clear();
    flush();
  }
  MusicState& music() { return app_test::edit(d.get<MusicOps>()); }
  // Runs the event loop in turns until done() holds or the time is up. The condition is asked
  // again after the last flush, so the returned value describes the window as it was finally
  // drawn. It is called many times and must therefore have no side effects.
  bool wait(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      QThread::msleep(10);
    }
    flush();
    return done();
  }
  // A missing widget, or one that is neither label nor button, gives an empty string. Comparing
  // with a non-empty text therefore also proves that the widget exists.
  QString text_of(const QString& id) {
    QWidget* x = find(id);
    if (auto* l = qobject_cast<QLabel*>(x)) return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(x)) return b->text();
    return {};
  }
  // The look is the only sign of selection read here: the widget's sheet must equal the "on" sheet
  // built for that same widget. An absent id counts as not selected, so a false answer alone does
  // not prove that the button is there.
  bool selected(const QString& id) {
    QWidget* x = find(id);
    return x && x->styleSheet() == ui::style::sheet(x, ui::style::OUTLINE_BTN_ON);
  }
  // The music tab, with the plan the test gives (the double's own load is overtaken).
  void open(const MusicState::Plan& p) {
    app_test::edit(d.get<app::SelectionOps>()).media_sub = 2;
    d.navigate(nav::Page::Image);
    flush();
    // The number is raised after the navigation and its flush, so a load begun by them carries an
    // older one. Raised earlier, it would match that load, whose late answer could then replace
    // the plan set here.
    ++music().plan_seq;
    music().plan = p;
    flush();
  }
};

// Walks one page through the three things a Plan can hold: a default-made one reads as loading, a
// string as the error, and a MusicPlan brings the form. Going from one to the next also checks
// that the widgets of the former state disappear.
TEST_F(MusicPage, the_plan_decides_what_shows) {
  d.get<app::SettingsOps>().set_language("en");
  open(MusicState::Plan{});
  EXPECT_EQ(text_of("music-plan-loading"), "Getting music generation ready…");
  EXPECT_FALSE(find("music-go"));
  open(std::string("no model"));
  EXPECT_EQ(text_of("music-plan-error"), "Couldn't generate the music: no model");
  EXPECT_TRUE(find("music-intro"));
  EXPECT_FALSE(find("music-go"));
  EXPECT_FALSE(find("input-music-prompt"));
  open(plan());
  EXPECT_TRUE(find("music-go"));
  EXPECT_FALSE(find("music-plan-loading"));
  // Only the end of the intro is pinned, which leaves its opening free to change. The 2 is
  // default_versions from plan().
  EXPECT_TRUE(text_of("music-intro")
                  .endsWith("this computer. Each run makes 2 versions so you "
                            "can pick the one you like."))
      << text_of("music-intro").toStdString();
  EXPECT_TRUE(find("music-empty"));
}

TEST_F(MusicPage, length_language_and_instrumental_buttons) {
  d.get<app::SettingsOps>().set_language("en");
  open(plan());
  // Three of these come from choices and 60 from default_seconds, so the page has to merge the
  // two; automatic is offered besides them.
  for (const char* id :
       {"music-secs-auto", "music-secs-30", "music-secs-60", "music-secs-90", "music-secs-120"})
    EXPECT_TRUE(find(id)) << id;
  // 90 seconds is not a whole number of minutes and stays in seconds, while 120 / 60 = 2 is
  // written in minutes.
  EXPECT_EQ(text_of("music-secs-90"), "90s");
  EXPECT_EQ(text_of("music-secs-120"), "2 min");
  EXPECT_TRUE(selected("music-secs-auto"));
  click("music-secs-120");
  EXPECT_TRUE(selected("music-secs-120"));
  EXPECT_FALSE(selected("music-secs-auto"));
  // A newer plan without 120 falls back to automatic.
  MusicPlan shorter = plan();
  // The default stays at 60, so the new plan offers 30 and 60 and the 120 clicked above has no
  // button left. Without the fallback no length would look selected.
  shorter.choices = {30};
  open(shorter);
  EXPECT_FALSE(find("music-secs-120"));
  EXPECT_TRUE(selected("music-secs-auto"));

  EXPECT_TRUE(selected("music-lang-en")) << "the interface language";
  EXPECT_FALSE(find("music-experimental-note"));
  click("music-lang-zh");
  EXPECT_EQ(text_of("music-lang-zh"), "Chinese (experimental)");
  EXPECT_TRUE(find("music-experimental-note"));
  // Instrumental music has no words, so the lyrics field and the language buttons both go. Chinese
  // was the last language picked, and its note must not stay behind without the button it
  // explains.
  click("music-instrumental");
  EXPECT_TRUE(selected("music-instrumental"));
  EXPECT_FALSE(find("input-music-lyrics"));
  EXPECT_FALSE(find("music-lang-zh"));
  EXPECT_FALSE(find("music-experimental-note"));
}

TEST_F(MusicPage, six_versions_show_four_lines) {
  d.get<app::SettingsOps>().set_language("en");
  open(plan());
  // The label is left unset, and the done line then says "AI-generated" where the generated result
  // further down says "Double". The 83.4 seconds are shown as 83.
  app::Done done;
  for (int i = 1; i <= 6; ++i) done.paths.push_back("/songs/take-" + std::to_string(i) + ".wav");
  done.seconds = 83.4;
  music().result = done;
  flush();
  EXPECT_EQ(text_of("music-done-line"), "6 versions ready · AI-generated · took 83s");
  // The headline counts all six paths, but only the first four get a line with play and reveal
  // buttons.
  for (int i = 1; i <= 4; ++i) {
    EXPECT_TRUE(find(QStringLiteral("music-play-%1").arg(i))) << i;
    EXPECT_TRUE(find(QStringLiteral("music-reveal-%1").arg(i))) << i;
  }
  EXPECT_FALSE(find("music-play-5"));
  EXPECT_FALSE(find("music-empty"));
  EXPECT_FALSE(find("music-time-1")) << "no read-out without a player";
  click("music-play-2");
  EXPECT_EQ(text_of("music-play-error"), QString::fromUtf8(i18n::tr("cap.tts.play_failed")));
}

// Goes the whole way from the click to the listed versions, with a running server double in place
// of a result written into the state.
TEST_F(MusicPage, generate_lists_the_versions) {
  app::gen_remote::set_poll_interval_for_tests(std::chrono::milliseconds(20));
  serve::status::stop();
  // Set before the server is started, so the double can find it when it comes up. It asks for 3
  // versions while the plan's default is 2, which lets the final line show that the count follows
  // the result and not the plan.
  serve::engine::set_env_var("ORVALIS_DOUBLE_MUSIC_VERSIONS", "3");
  serve::try_start_serve();
  // Each try may take up to 200 ms and the whole wait ten seconds. The test ends here if no server
  // answers, since nothing after this point could succeed.
  ASSERT_TRUE(wait([] { return serve::status::health_within(std::chrono::milliseconds(200)); }));
  d.get<app::SettingsOps>().set_language("en");
  open(plan());
  d.input("input-music-prompt")->set_text(QStringLiteral("Warm lo-fi piano"));
  click("music-instrumental");
  // The double's job ends after a handful of 20 ms polls, which a slow flush can outlast: the
  // running look is read after a single turn of the event loop.
  QWidget* go = find("music-go");
  ASSERT_NE(go, nullptr);
  QTest::mouseClick(go, Qt::LeftButton, {}, go->rect().center());
  d.render();
  QCoreApplication::processEvents();
  EXPECT_TRUE(find("music-stop"));
  EXPECT_FALSE(find("music-empty"));
  // The third play button is awaited, not the first, so the complete list is there when it is
  // checked. That a fourth is missing shows the real count, as the page has room for four lines.
  ASSERT_TRUE(wait([&] { return find("music-play-3") != nullptr; }, 20000));
  EXPECT_FALSE(find("music-play-4"));
  EXPECT_TRUE(find("music-go"));
  EXPECT_EQ(text_of("music-done-line"), "3 versions ready · Double · took 75s");
  // The interval and the variable belong to the whole process and outlive the fixture, so both are
  // put back for the tests that follow.
  app::gen_remote::set_poll_interval_for_tests(std::chrono::milliseconds(1000));
  serve::engine::set_env_var("ORVALIS_DOUBLE_MUSIC_VERSIONS", std::nullopt);
}

TEST_F(MusicPage, gallery) {
  w.resize(1280, 1400);
  for (bool light : {true, false})
    for (bool en : {false, true}) {
      d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
      d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
      // Replacing the state drops the outcome and error of the previous round, but the two text
      // fields are reached through d.input and are emptied separately.
      music() = MusicState{};
      d.input("input-music-prompt")->set_text({});
      d.input("input-music-lyrics")->set_text({});
      open(MusicState::Plan{});
      EXPECT_TRUE(find("music-plan-loading")) << "music-loading";
      save("music-loading", light, en);
      open(plan());
      EXPECT_TRUE(find("music-go") && find("music-empty")) << "music-plan";
      save("music-plan", light, en);
      d.input("input-music-prompt")
          ->set_text(en ? QStringLiteral("Warm lo-fi piano, soft female vocals")
                        : QStringLiteral("温暖的低保真钢琴，柔和女声"));
      music().lang = MusicLang::Zh;
      music().job.begin();
      // Set after begin(), which starts the job, so that the running line counts from 42 seconds
      // ago and the picture shows an elapsed time.
      music().job.started = std::chrono::steady_clock::now() - std::chrono::seconds(42);
      music().job.view.stage = "dit";
      flush();
      EXPECT_TRUE(find("music-stop") && !find("music-empty")) << "music-running";
      save("music-running", light, en);
      // The job is ended by hand: as long as it counts as running, the page would keep the stop
      // button and the running look next to the result.
      music().job.running = false;
      music().job.started.reset();
      app::Done done;
      for (int i = 1; i <= 6; ++i)
        done.paths.push_back("/home/me/Desktop/song-" + std::to_string(i) + ".wav");
      done.seconds = 83.4;
      done.label = "ACE-Step";
      music().result = done;
      // Held as a message key, not as finished text, which is what lets the language switch below
      // change its words without setting it again.
      music().play_error = i18n::Message::tr("cap.tts.play_failed");
      flush();
      // Set in one language, the playback error reads in the other after a switch.
      d.get<app::SettingsOps>().set_language(en ? "zh" : "en");
      flush();
      EXPECT_EQ(text_of("music-play-error").toStdString(), i18n::tr("cap.tts.play_failed"));
      d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
      flush();
      EXPECT_TRUE(find("music-done-line") && find("music-play-error")) << "music-versions";
      save("music-versions", light, en);
      // The result and the playback error are removed before the page is drawn with the stopped
      // outcome, so the status line stands without the versions.
      music().result.reset();
      music().play_error.reset();
      music().job.outcome = app::outcome::Stopped{};
      flush();
      EXPECT_TRUE(find("music-status") && !find("music-done-line")) << "music-stopped";
      save("music-stopped", light, en);
      // A plan error is a plain string that no language switch translates, so each round supplies
      // its own wording.
      open(std::string(en ? "no music model installed" : "没有装音乐模型"));
      EXPECT_TRUE(find("music-plan-error") && !find("music-go")) << "music-error";
      save("music-error", light, en);
    }
}

}  // namespace
