// Music against the engine double and on its own state: the plan load when the music tab opens,
// the sequence guard between loads, a failed reload that keeps the plan of a shown result, the
// defaults reload, the silent refusals of a start, the stop, the example fill and playback of
// one version at a time.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/examples/ops.h"
#include "app/gen/remote_job.h"
#include "app/gen_defaults/ops.h"
#include "app/music/ops.h"
#include "app/music/rules.h"
#include "app/selection/ops.h"
#include "app_env.h"
#include "audio/wav.h"
#include "prefs/config.h"
#include "serve/endpoint.h"
#include "serve/runners.h"
#include "serve/status.h"
#include "texts/i18n.h"

namespace {

using namespace vestral_desktop;
using app::MusicOps;
using app::MusicState;
using app::music::MusicLang;
using app::music::MusicPlan;
using app_test::edit;
namespace fs = std::filesystem;

// The tests put this plan into the state by hand, which satisfies the plan check in start without
// a load. Its bounds differ from the plan the engine double serves (300 here, 240 there), so a
// test can tell which of the two it is looking at.
MusicPlan small_plan() {
  MusicPlan p;
  p.min_seconds = 10;
  p.max_seconds = 300;
  p.choices = {30, 60, 120};
  return p;
}

// The bodies of the media job requests the double's server saw, keys in the order sent.
std::vector<std::pair<std::string, nlohmann::ordered_json>> job_requests() {
  // The log is read from the beginning on each call, so a test can call this again and again
  // inside wait_until until a request turns up.
  std::vector<std::pair<std::string, nlohmann::ordered_json>> out;
  std::ifstream in(app_test::double_log());
  for (std::string line; std::getline(in, line);) {
    // The last argument turns exceptions off: a line that does not parse gives a discarded value,
    // which is_object rejects below, so a half-written line is skipped and does not end the test.
    const auto j = nlohmann::ordered_json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("http")) continue;
    const auto& h = j["http"];
    const std::string path = h.value("path", "");
    // rfind from position 0 is a prefix test, so "/v1/jobs/" followed by an id passes too, which
    // the DELETE of a stop needs. The music path has to match whole.
    if (path.rfind("/v1/jobs", 0) != 0 && path != "/v1/music") continue;
    out.emplace_back(h.value("method", "") + " " + path, h.value("body", nlohmann::ordered_json()));
  }
  return out;
}

// A short mono tone the player can open.
fs::path write_wav(const std::string& name) {
  std::vector<int16_t> samples(16000, 0);
  // A sawtooth of 40 samples: it climbs from -10000 to 39 * 500 - 10000 = 9500, which stays inside
  // int16_t. At 16000 samples a second the 16000 samples last one second and the tone is 400 Hz.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t((i % 40) * 500 - 10000);
  const auto bytes = kelvarn_audio::wav::to_wav(samples, 16000);
  const fs::path p = app_test::home() / name;
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a player gets the path.
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
  return p;
}

struct Music : ::testing::Test {
  std::unique_ptr<app::Desktop> d = std::make_unique<app::Desktop>(
      config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
  // Must stay declared after d: members are initialised in the order of declaration, and this
  // reference points into the Desktop that d owns.
  MusicOps& ops = d->get<MusicOps>();

  void SetUp() override {
    i18n::EN = true;
    data::CatalogModel m;
    m.id = "tune-1";
    m.category = "music";
    auto& c = edit(d->get<app::CatalogOps>());
    // The model's id goes into both lists, so the catalog knows the model and counts it as
    // installed.
    c.installed_ids = {m.id};
    c.models = {m};
    app_test::settle();
  }
  void TearDown() override {
    // Cancelling comes before settling, so a run a test left open is stopped first. With no run
    // going it does nothing, which makes it fit for the tests that start none.
    ops.cancel();
    app_test::settle();
  }
  void prompt(const char* text) { d->input("input-music-prompt")->set_text(text); }
  // The plan is a variant with three readings: monostate while nothing is loaded, a MusicPlan
  // after a good load, and a string with the message after a failed one.
  bool plan_loaded() { return std::holds_alternative<MusicPlan>(ops.state().plan); }
};

// Against the double's server: the exact body, the versions the job saved, a stop's cancel.
struct MusicRun : Music {
  void SetUp() override {
    Music::SetUp();
    // A run learns of its job's progress by polling, so the short interval keeps these tests
    // quick. TearDown sets it back to 1000 ms because the setting outlives the fixture.
    app::gen_remote::set_poll_interval_for_tests(std::chrono::milliseconds(20));
  }
  void TearDown() override {
    // The base goes first, so the cancel and the settling still happen under the short interval
    // and the test's variables. Those are process-wide and are reset afterwards for the next test.
    Music::TearDown();
    app::gen_remote::set_poll_interval_for_tests(std::chrono::milliseconds(1000));
    serve::engine::set_env_var("ORVALIS_DOUBLE_MUSIC_VERSIONS", std::nullopt);
    serve::engine::set_env_var("ORVALIS_DOUBLE_MEDIA_LIFE", std::nullopt);
  }
  void restart_server(std::vector<std::pair<const char*, std::string>> env) {
    serve::status::stop();
    // The variables are set between the stop and the start, so that the new server is launched
    // with them.
    for (const auto& [k, v] : env) serve::engine::set_env_var(k, v);
    serve::try_start_serve();
    ASSERT_TRUE(app_test::wait_until(
        [] { return serve::status::health_within(std::chrono::milliseconds(200)); }));
    // Emptied once the server answers, so that what job_requests returns afterwards comes from the
    // test itself and its first entry is the test's first job request.
    app_test::clear_double_log();
  }
};

TEST_F(MusicRun, start_posts_the_body_in_order_and_stores_every_version) {
  restart_server({{"ORVALIS_DOUBLE_MUSIC_VERSIONS", "6"}});
  // Without a plan start would refuse, so one is put in place before the choices and the texts.
  edit(ops).plan = small_plan();
  ops.set_seconds(60);
  ops.set_lang(MusicLang::Zh);
  // The blanks around the prompt and the lyrics are there to be trimmed, while the line break
  // inside the lyrics has to survive: the body below carries "[verse]\nla la".
  prompt("  warm lo-fi piano \n");
  d->input("input-music-lyrics")->set_text("\n[verse]\nla la\n ");
  ops.start();
  EXPECT_TRUE(ops.state().job.running);
  ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().job.running; }));
  // A run that ends well leaves no outcome; what it made is in result. Stopped, in the next test,
  // is an example of an outcome.
  EXPECT_FALSE(ops.state().job.outcome);
  ASSERT_TRUE(ops.state().result);
  EXPECT_EQ(ops.state().result->paths.size(), 6u);
  for (const auto& p : ops.state().result->paths) EXPECT_TRUE(fs::exists(p)) << p;
  const auto calls = job_requests();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].first, "POST /v1/music");
  // The comparison is on the dumped text, so the order of the keys counts as well as their values.
  EXPECT_EQ(calls[0].second.dump(),
            R"({"prompt":"warm lo-fi piano","x_save_to_export":true,"seconds":60,"lang":"zh",)"
            R"("lyrics":"[verse]\nla la"})");
  // The versions play from the files the engine saved.
  ops.toggle_play(5);
  EXPECT_TRUE(app::music::version_play(ops.state(), 5).playing);
}

TEST_F(MusicRun, a_stop_reads_stopped_cancels_the_engine_job_and_ignores_its_end) {
  // The job passes several states before completed, which leaves time for the stop to arrive while
  // it is still under way.
  restart_server({{"ORVALIS_DOUBLE_MEDIA_LIFE", "queued,stage:lm,stage:dit,stage:dit,completed"}});
  edit(ops).plan = small_plan();
  prompt("jazz");
  ops.start();
  // The DELETE needs the engine's id for the job, so the stop waits until the start request has
  // brought it back.
  ASSERT_TRUE(app_test::wait_until([&] { return ops.state().job.remote_id.has_value(); }));
  ops.cancel();
  // The page reads as stopped at once, before the engine has answered the cancel. The DELETE goes
  // out in the background, so it is awaited in the log below.
  EXPECT_FALSE(ops.state().job.running);
  ASSERT_TRUE(ops.state().job.outcome);
  EXPECT_TRUE(std::holds_alternative<app::outcome::Stopped>(*ops.state().job.outcome));
  ASSERT_TRUE(app_test::wait_until([&] {
    for (const auto& c : job_requests())
      if (c.first.rfind("DELETE /v1/jobs/", 0) == 0) return true;
    return false;
  }));
  // No read is due and nothing runs in the background: a late end would have been applied.
  ASSERT_TRUE(app_test::wait_quiet([] { return app::gen_remote::reads_pending() == 0; }));
  EXPECT_FALSE(ops.state().result) << "a late end of the stopped run changes nothing";
  EXPECT_TRUE(std::holds_alternative<app::outcome::Stopped>(*ops.state().job.outcome));
}

TEST_F(Music, opening_the_music_tab_loads_the_plan_once) {
  app_test::clear_double_log();
  // The music tab is sub-tab 2 of the Image page, so it has to be chosen before navigating there.
  edit(d->get<app::SelectionOps>()).media_sub = 2;
  d->navigate(nav::Page::Image);
  ASSERT_TRUE(app_test::wait_until([&] { return plan_loaded(); }));
  const auto& p = std::get<MusicPlan>(ops.state().plan);
  EXPECT_EQ(p.min_seconds, 10u);
  EXPECT_EQ(p.max_seconds, 240u);
  EXPECT_EQ(p.default_lang, MusicLang::En);
  EXPECT_FALSE(ops.state().plan_loading);
  // Settling before the count gives a second load, had one been started, time to reach the log.
  app_test::settle();
  size_t plans = 0;
  for (const auto& call : app_test::double_calls())
    if (call == "--json music --plan") ++plans;
  EXPECT_EQ(plans, 1u) << "entering the page and the ensure share one load";
}

TEST_F(Music, only_the_newest_load_applies) {
  ops.load_plan();
  // Each load takes a new plan_seq, so this value is out of date as soon as the second load_plan
  // has run.
  const uint64_t first = ops.state().plan_seq;
  ops.load_plan();
  // The first load's outcome, whenever it comes, is dropped.
  ops.apply_plan(first, std::unexpected("old"));
  // Had the old failure been applied, the plan would now hold the string "old".
  EXPECT_TRUE(std::holds_alternative<std::monostate>(ops.state().plan));
  ASSERT_TRUE(app_test::wait_until([&] { return plan_loaded(); }));
  ops.apply_plan(first, std::unexpected("old, late"));
  EXPECT_TRUE(plan_loaded());
}

TEST_F(Music, a_failed_reload_keeps_the_plan_while_a_result_is_shown) {
  edit(ops).plan = small_plan();
  edit(ops).plan_stale = true;
  // An empty Done is enough: the rule looks at whether a result is there, not at its paths.
  edit(ops).result = app::Done{};
  // The current sequence number gets this failure past the guard, so what decides here is the
  // shown result alone.
  ops.apply_plan(ops.state().plan_seq, std::unexpected("engine gone"));
  EXPECT_TRUE(plan_loaded());
  EXPECT_TRUE(ops.state().plan_stale) << "left as it was";
  // With the result gone the same failure takes effect: its message replaces the plan and the
  // stale mark is cleared.
  edit(ops).result.reset();
  ops.apply_plan(ops.state().plan_seq, std::unexpected("engine gone"));
  EXPECT_EQ(ops.state().plan, MusicState::Plan(std::string("engine gone")));
  EXPECT_FALSE(ops.state().plan_stale);
}

TEST_F(Music, a_defaults_reload_elsewhere_empties_the_plan_or_marks_it_stale) {
  // Another sub-tab is chosen, so the reload leaves the plan empty for the next opening of the
  // music tab.
  edit(d->get<app::SelectionOps>()).media_sub = 0;
  edit(ops).plan = small_plan();
  const uint64_t before = ops.state().plan_seq;
  ops.defaults_reloaded();
  // The raised number also makes a load asked for before the reload out of date.
  EXPECT_GT(ops.state().plan_seq, before);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(ops.state().plan));

  edit(ops).plan = small_plan();
  edit(ops).job.running = true;
  ops.defaults_reloaded();
  EXPECT_TRUE(plan_loaded()) << "the running page keeps its plan";
  EXPECT_TRUE(ops.state().plan_stale);
  // The flag was set by hand with no job behind it, so it is taken back before TearDown cancels.
  edit(ops).job.running = false;
}

TEST_F(Music, start_refuses_silently) {
  struct Case {
    const char* name;
    bool with_plan;
    const char* prompt;
    bool running;
  };
  // Each row breaks a single condition and meets the others, so a refusal can be put down to the
  // cause in its name.
  const Case cases[] = {
      {"no plan", false, "jazz", false},
      {"blank prompt", true, " \n ", false},
      {"already running", true, "jazz", true},
  };
  for (const auto& c : cases) {
    edit(ops).plan = c.with_plan ? MusicState::Plan(small_plan()) : MusicState::Plan();
    edit(ops).job.running = c.running;
    prompt(c.prompt);
    // Beginning a run changes the counter, so an unchanged counter shows that start did not begin
    // one, even in the row where running was already true.
    const uint64_t counter = ops.state().job.counter;
    ops.start();
    EXPECT_EQ(ops.state().job.counter, counter) << c.name;
    EXPECT_EQ(ops.state().job.running, c.running) << c.name;
    edit(ops).job.running = false;
  }
}

TEST_F(Music, choices_are_ignored_while_running_and_cancel_reads_stopped) {
  edit(ops).plan = small_plan();
  ops.cancel();
  EXPECT_FALSE(ops.state().job.outcome) << "cancel without a run does nothing";
  // begin marks a run as started without asking the engine for anything and returns the counter
  // value its later updates would carry.
  const uint64_t gen = edit(ops).job.begin();
  ops.set_seconds(60);
  ops.set_lang(MusicLang::Zh);
  ops.toggle_instrumental();
  EXPECT_FALSE(ops.state().seconds);
  EXPECT_FALSE(ops.state().lang);
  EXPECT_FALSE(ops.state().instrumental);
  ops.cancel();
  EXPECT_FALSE(ops.state().job.running);
  EXPECT_GT(ops.state().job.counter, gen) << "a late update of the stopped run is ignored";
  ASSERT_TRUE(ops.state().job.outcome);
  EXPECT_TRUE(std::holds_alternative<app::outcome::Stopped>(*ops.state().job.outcome));
  // The same call that was ignored during the run is accepted once the run has stopped.
  ops.set_seconds(60);
  EXPECT_EQ(ops.state().seconds, 60u);
}

TEST_F(Music, the_example_resets_the_choices_and_retires_the_result) {
  edit(ops).plan = small_plan();
  // The choices and the result start out different from what is expected below, so each check
  // proves a real change.
  edit(ops).instrumental = true;
  edit(ops).seconds = 60;
  edit(ops).lang = MusicLang::Auto;
  edit(ops).result = app::Done{};
  // The example follows the interface language: with EN off it selects MusicLang::Zh. The flag is
  // global and is put back straight after the fill.
  i18n::EN = false;
  d->get<app::ExamplesOps>().fill_music_example();
  i18n::EN = true;
  EXPECT_FALSE(ops.state().result);
  EXPECT_FALSE(ops.state().instrumental);
  EXPECT_FALSE(ops.state().seconds);
  EXPECT_EQ(ops.state().lang, MusicLang::Zh);
  EXPECT_FALSE(d->input("input-music-prompt")->text().isEmpty());
}

TEST_F(Music, one_version_plays_at_a_time) {
  app::Done done;
  // The first two versions are real files; the third path names none, so that opening it fails.
  done.paths = {write_wav("v1.wav").string(), write_wav("v2.wav").string(),
                (app_test::home() / "missing.wav").string()};
  edit(ops).result = done;
  // The revision moves when the state is changed, so an equal number proves that index 3, past
  // versions 0 to 2, was ignored.
  const uint64_t rev = ops.revision();
  ops.toggle_play(3);
  EXPECT_EQ(ops.revision(), rev) << "an index past the versions changes nothing";

  ops.toggle_play(0);
  ASSERT_TRUE(ops.state().player);
  // The player is stored together with the index of its version, and that index is first.
  EXPECT_EQ(ops.state().player->first, 0u);
  EXPECT_TRUE(app::music::version_play(ops.state(), 0).playing);
  EXPECT_TRUE(ops.ticking());
  ops.toggle_play(1);
  ASSERT_TRUE(ops.state().player);
  EXPECT_EQ(ops.state().player->first, 1u) << "the other version was closed";
  EXPECT_FALSE(app::music::version_play(ops.state(), 0).playing);
  // Toggling the version that is already open pauses it, where another index would open a new
  // player.
  ops.toggle_play(1);
  EXPECT_FALSE(app::music::version_play(ops.state(), 1).playing) << "paused";

  ops.toggle_play(2);
  // The paused player of version 1 was closed before the open failed, so no player is left and the
  // error stands alone.
  EXPECT_FALSE(ops.state().player);
  ASSERT_TRUE(ops.state().play_error);
  EXPECT_EQ(*ops.state().play_error, i18n::Message::tr("cap.tts.play_failed"));
  ops.toggle_play(0);
  EXPECT_FALSE(ops.state().play_error) << "a new toggle clears the old error";

  // The player goes with the result, since its index means nothing without the paths, and with no
  // player the ticking ends.
  ops.retire_result();
  EXPECT_FALSE(ops.state().player);
  EXPECT_FALSE(ops.state().result);
  EXPECT_FALSE(ops.ticking());
}

}  // namespace
