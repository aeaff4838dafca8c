// Engine supervision against the engine double, and the pure rules of the engine page and the
// sphere: refresh order, start/stop/restart and their staleness, the upgrade answers, unloading
// with its note, residency saves, the experimental switch and the self-check's recheck and drive
// registration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "app/catalog/ops.h"
#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app/core/text_input.h"
#include "app/cuda/ops.h"
#include "app/defaults/ops.h"
#include "app/engine/ops.h"
#include "app/engine/rules.h"
#include "app/experimental/ops.h"
#include "app/residents/ops.h"
#include "app/residents/rules.h"
#include "app/selfcheck/ops.h"
#include "app/selfcheck/rules.h"
#include "app/settings/ops.h"
#include "app_env.h"
#include "english.h"
#include "prefs/config.h"
#include "serve/endpoint.h"
#include "serve/runners.h"
#include "texts/i18n.h"

namespace engine_test {

namespace {

using namespace vestral_desktop;
using app::Desktop;
using app_test::edit;
namespace er = app::engine;
namespace rr = app::residents;
namespace sr = app::selfcheck;

config::Loaded fresh() { return config::Loaded{config::DesktopPrefs{}, config::Source::Absent}; }

// The engine commands in the order they ran: not the preference writes' own lookups, nor the
// defaults' read that a changed installed list starts (whether the list changed depends on how
// far the start-up reads got before the test).
std::vector<std::string> engine_calls() {
  std::vector<std::string> out;
  for (auto& c : app_test::double_calls())
    if (!c.starts_with("config show") && c != "--json abilities") out.push_back(c);
  return out;
}

struct EngineFixture : ::testing::Test {
  std::unique_ptr<Desktop> d;
  void SetUp() override {
    i18n::EN = true;
    d = std::make_unique<Desktop>(fresh(), false);
    app_test::settle();
    app_test::clear_double_log();
  }
  void TearDown() override {
    for (const char* v :
         {"ORVALIS_DOUBLE_FAIL", "ORVALIS_DOUBLE_STDERR", "ORVALIS_DOUBLE_STATUS_JSON",
          "ORVALIS_DOUBLE_DELAY_MS", "ORVALIS_DOUBLE_DELAY_ON", "ORVALIS_DOUBLE_RESTART_REASON",
          "ORVALIS_DOUBLE_UNLOAD_FAIL", "ORVALIS_DOUBLE_UNLOAD_JSON",
          "ORVALIS_DOUBLE_RESIDENCY_EFFECTIVE"})
      serve::engine::set_env_var(v, std::nullopt);
    app_test::settle();
    d.reset();
    i18n::EN = false;
  }
  app::EngineOps& engine() { return d->get<app::EngineOps>(); }
  const app::EngineState& es() { return engine().state(); }
};

TEST_F(EngineFixture, RefreshAsksInTheFixedOrderAndSpeedOnlyWithALoadedModel) {
  serve::engine::set_env_var(
      "ORVALIS_DOUBLE_STATUS_JSON",
      R"({"loaded": "qwen-a", "residents": [], "memory_kind": "vram", "started_at": 5})");
  engine().refresh();
  ASSERT_TRUE(app_test::wait_until([&] { return es().refresh_inflight == 0; }));
  EXPECT_EQ(engine_calls(),
            (std::vector<std::string>{"list --json", "serve status --json",
                                      "--json log stats speed --model qwen-a",
                                      "--json backends list", "--json backends list"}));
  ASSERT_TRUE(es().loaded);
  EXPECT_EQ(es().loaded->id, "qwen-a");
  EXPECT_EQ(es().avg_speed, 12.5);
  EXPECT_TRUE(es().gpus_loaded);
  EXPECT_EQ(d->get<app::CudaOps>().state().offer, "cuda-12");

  // A later reply without a memory kind keeps the known one; nothing loaded means no speed ask.
  serve::engine::set_env_var("ORVALIS_DOUBLE_STATUS_JSON", R"({"loaded": null, "residents": []})");
  app_test::clear_double_log();
  engine().refresh();
  ASSERT_TRUE(app_test::wait_until([&] { return es().refresh_inflight == 0; }));
  const auto calls = engine_calls();
  EXPECT_TRUE(std::none_of(calls.begin(), calls.end(),
                           [](const std::string& c) { return c.find("speed") != c.npos; }));
  ASSERT_TRUE(es().status && es().status->memory_kind);
  EXPECT_EQ(*es().status->memory_kind, serve::MemoryKind::Vram);
  EXPECT_FALSE(es().loaded);
  EXPECT_FALSE(es().avg_speed);
}

TEST_F(EngineFixture, PortFieldIsFilledOnceAndAnEmptiedFieldStaysEmpty) {
  app::TextInput* port = d->input("input-engine-port");
  ASSERT_NE(port, nullptr);
  engine().refresh();
  ASSERT_TRUE(app_test::wait_until([&] { return es().refresh_inflight == 0; }));
  EXPECT_EQ(port->text(), QString::number(es().port));
  // The user clears the field to type another port; the next refresh leaves it to them.
  port->set_text({});
  engine().refresh();
  ASSERT_TRUE(app_test::wait_until([&] { return es().refresh_inflight == 0; }));
  EXPECT_EQ(port->text(), QString());
}

// The field is built with the configured port, before any status answer: one the user empties
// in the first seconds stays empty when that answer lands, and what they type is all it holds.
TEST_F(EngineFixture, APortFieldEmptiedBeforeTheFirstAnswerKeepsWhatTheUserTypes) {
  app::TextInput* port = d->input("input-engine-port");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->text(), QString::number(serve::port()));
  port->set_text({});
  engine().refresh();
  ASSERT_TRUE(app_test::wait_until([&] { return es().refresh_inflight == 0; }));
  EXPECT_EQ(port->text(), QString());
  port->set_text("12002");
  engine().refresh();
  ASSERT_TRUE(app_test::wait_until([&] { return es().refresh_inflight == 0; }));
  EXPECT_EQ(port->text(), QStringLiteral("12002"));
}

TEST_F(EngineFixture, ARefreshOvertakenByAnEngineOperationIsDroppedButStillCounted) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_STATUS_JSON", R"({"loaded": "m1", "residents": []})");
  engine().refresh();
  engine().refresh();
  EXPECT_EQ(es().refresh_inflight, 2u);
  engine().bump_op_gen();  // e.g. an unload started meanwhile
  ASSERT_TRUE(app_test::wait_until([&] { return es().refresh_inflight == 0; }));
  EXPECT_FALSE(es().loaded) << "results gathered before the operation describe another engine";
  EXPECT_FALSE(es().gpus_loaded);
}

TEST_F(EngineFixture, PollSkipsWhileARefreshRunsAndChecksForUpgradesOncePerRun) {
  engine().refresh();
  engine().poll();
  EXPECT_TRUE(es().next_upgrade_check.has_value()) << "a skipped poll starts no check";
  EXPECT_FALSE(es().upgrade_check_running);
  ASSERT_TRUE(app_test::wait_until([&] { return es().refresh_inflight == 0; }));

  app_test::clear_double_log();
  engine().poll();  // the first poll of the run is due at once
  EXPECT_TRUE(es().upgrade_check_running);
  ASSERT_TRUE(app_test::wait_until(
      [&] { return !es().upgrade_check_running && es().refresh_inflight == 0; }));
  EXPECT_FALSE(es().next_upgrade_check) << "'current' ends the checks of this run";
  const auto calls = engine_calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "serve restart --if-outdated --json"), 1);

  engine().poll();
  ASSERT_TRUE(app_test::wait_until([&] { return es().refresh_inflight == 0; }));
  const auto later = engine_calls();
  EXPECT_EQ(std::count(later.begin(), later.end(), "serve restart --if-outdated --json"), 1);
}

// The periodic poll mostly hears what is already shown: such an answer changes no state, so no
// render runs and no page rebuilds for it; an answer that differs renders as before.
TEST_F(EngineFixture, ARefreshThatHearsNothingNewRendersNothing) {
  const auto refresh_and_settle = [&] {
    engine().refresh();
    ASSERT_TRUE(app_test::wait_until([&] { return es().refresh_inflight == 0; }));
    app_test::settle();
  };
  serve::engine::set_env_var("ORVALIS_DOUBLE_STATUS_JSON", R"({"loaded": null, "residents": []})");
  refresh_and_settle();
  const uint64_t renders = d->render_count();
  const uint64_t revision = engine().revision();
  refresh_and_settle();
  EXPECT_EQ(engine().revision(), revision) << "the same answer changed the engine state";
  EXPECT_EQ(d->render_count(), renders) << "the same answer rendered";

  serve::engine::set_env_var("ORVALIS_DOUBLE_STATUS_JSON", R"({"loaded": "m1", "residents": []})");
  refresh_and_settle();
  EXPECT_GT(d->render_count(), renders) << "a new answer did not render";
  EXPECT_EQ(es().status->loaded, "m1");
}

TEST(EngineRules, UpgradeAnswersAreComparedExactly) {
  struct Case {
    std::optional<std::string> reason;
    er::UpgradeEffect effect;
  } cases[] = {{"newer", er::UpgradeEffect::StopChecks},
               {"current", er::UpgradeEffect::StopChecks},
               {"uncontrollable", er::UpgradeEffect::StopChecks},
               {"unknown_version", er::UpgradeEffect::StopChecks},
               {"restarted", er::UpgradeEffect::RefreshAfterRestart},
               {"start_failed", er::UpgradeEffect::StartEngine},
               {"Current", er::UpgradeEffect::None},
               {"", er::UpgradeEffect::None},
               {std::nullopt, er::UpgradeEffect::None}};
  for (const auto& c : cases)
    EXPECT_EQ(er::upgrade_effect(c.reason), c.effect) << c.reason.value_or("<none>");
}

// Why nothing is sent to the port's listener, in both languages: another user's program holds
// it, the check had too few descriptors to run (with the system's words), or failed otherwise;
// the engine page puts that before a plain "did not start".
TEST(EngineRules, ARefusedPortIsToldForWhatKeptTheRequestBack) {
  using serve::listener::Owner;
  using serve::listener::Refusal;
  const bool was_en = i18n::EN.load();
  const struct {
    Refusal refusal;
    const char* en;
    const char* zh;
  } cases[] = {
      {{11520, Owner::Foreign, 0},
       "Port 11520 is held by another user's program: the client sends it nothing.",
       "端口 11520 上监听的是别的用户的程序，客户端不向它发送任何内容。"},
      {{11520, Owner::Unknown, EMFILE},
       "Too many files are open (Too many open files) to check who listens on port 11520: the "
       "client sends it nothing until it can.",
       "打开的文件太多（Too many open files），查不了端口 11520 上是谁在监听；查清之前客户端不向"
       "它发送任何内容。"},
      {{11520, Owner::Unknown, ENFILE},
       "Too many files are open (Too many open files in system) to check who listens on port "
       "11520: the client sends it nothing until it can.",
       "打开的文件太多（Too many open files in system），查不了端口 11520 上是谁在监听；查清之前"
       "客户端不向它发送任何内容。"},
      {{11520, Owner::Unknown, EACCES},
       "Who listens on port 11520 could not be checked (Permission denied): the client sends it "
       "nothing until it can.",
       "查不了端口 11520 上是谁在监听（Permission denied）；查清之前客户端不向它发送任何内容。"},
      {{11520, Owner::Unknown, 0},
       "No program was found listening on port 11520: the client sends it nothing.",
       "端口 11520 上找不到监听的程序，客户端不向它发送任何内容。"},
  };
  for (const auto& c : cases) {
    i18n::EN = true;
    EXPECT_EQ(er::refusal_note(c.refusal).to_text(), c.en);
    const auto idle = er::idle_note(std::nullopt, true, c.refusal);
    EXPECT_TRUE(idle.failed);
    EXPECT_EQ(idle.text.to_text(), c.en) << "said before that the engine did not start";
    i18n::EN = false;
    EXPECT_EQ(er::refusal_note(c.refusal).to_text(), c.zh);
  }
  i18n::EN = was_en;
}

TEST_F(EngineFixture, RestartFailureKeepsTheCleanedErrorAndASecondRequestDoesNothing) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve restart");
  serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", "Error: port busy");
  edit(engine()).status = serve::EngineStatusSnapshot{};
  edit(engine()).status->degraded = true;
  engine().restart();
  EXPECT_TRUE(es().engine_restarting);
  const auto gen = es().engine_op_gen.value;
  engine().restart();
  EXPECT_EQ(es().engine_op_gen.value, gen) << "a restart while one runs is ignored";
  ASSERT_TRUE(app_test::wait_until([&] { return !es().engine_restarting; }));
  ASSERT_TRUE(es().restart_error);
  // The engine's "Error: " lead is cleaned away: the words shown are exactly its cause.
  EXPECT_EQ(es().restart_error->to_text(), "port busy");
  EXPECT_TRUE(es().engine_op_requested);
  const auto calls = engine_calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "serve restart"), 1);
}

// A restart stops the engine and starts it again, which takes longer than a quick read: a tool
// that answers after a few seconds has restarted, not failed.
TEST_F(EngineFixture, ASlowRestartRunsToItsEnd) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_MS", "6000");
  engine().restart();
  ASSERT_TRUE(app_test::wait_until([&] { return !es().engine_restarting; }));
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_MS", std::nullopt);
  EXPECT_FALSE(es().restart_error) << es().restart_error->to_text();
}

// A slow machine is not a missing engine: reads and writes that take several seconds get their
// answers, and the pages their outcome, instead of a failure at a few seconds.
TEST_F(EngineFixture, ReadsAndWritesSlowerThanAFewSecondsAreWaitedFor) {
  auto& settings = d->get<app::SettingsOps>();
  auto& catalog = d->get<app::CatalogOps>();
  // Writes: a port save (of the port already configured) and a switch, both 7 s long.
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_MS", "7000");
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_ON", "config set");
  app::TextInput* port = d->input("input-engine-port");
  ASSERT_NE(port, nullptr);
  port->set_text(QString::number(serve::port()));
  const bool idle_before = settings.state().record.idle_sleep;
  settings.save_port();
  settings.toggle_idle_sleep();
  ASSERT_TRUE(app_test::wait_until([&] {
    return !settings.state().port_saving && settings.state().record.idle_sleep != idle_before;
  }));
  ASSERT_TRUE(settings.state().port_note);
  EXPECT_EQ(settings.state().port_note->to_text(), i18n::tr("settings.port.saved"));

  // A read: the installed list of a refresh, 6 s long.
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_MS", "6000");
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_ON", "list --json");
  engine().refresh();
  ASSERT_TRUE(app_test::wait_until([&] { return es().refresh_inflight == 0; }));
  EXPECT_FALSE(catalog.state().installed_error) << catalog.state().installed_error->to_text();
  EXPECT_TRUE(catalog.state().installed_known);
  EXPECT_FALSE(catalog.state().installed_ids.empty());

  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_MS", std::nullopt);
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_ON", std::nullopt);
  settings.toggle_idle_sleep();
  ASSERT_TRUE(
      app_test::wait_until([&] { return settings.state().record.idle_sleep == idle_before; }));
}

// An engine whose every command fails is not an engine without models: the model list keeps the
// reason for the pages, a start that cannot bring the engine up says so, a question with no model
// to ask says why, and the first good answer of the poll reads the catalog the failure left empty.
TEST_F(EngineFixture, ABrokenEngineIsNotAnEmptyOneAndTheFirstGoodAnswerFillsTheModels) {
  auto& catalog = d->get<app::CatalogOps>();
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "*");
  serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", "Error: the engine exploded");
  const auto why = i18n::Message::tr("serve.err.unreachable_plain")
                       .with_detail(i18n::Message::verbatim("the engine exploded"));
  catalog.refresh();
  ASSERT_TRUE(app_test::wait_until(
      [&] { return catalog.state().installed_error && es().refresh_inflight == 0; }));
  EXPECT_EQ(catalog.list_error(), why);
  EXPECT_FALSE(catalog.state().loaded);
  EXPECT_FALSE(catalog.awaiting_first_list());

  EXPECT_FALSE(d->get<app::ConvoOps>().submit_convo("hello"));
  EXPECT_EQ(d->get<app::ConvoOps>().pane(nav::Pane::Chat).note, why);

  engine().start();
  ASSERT_TRUE(app_test::wait_until([&] { return es().start_failed; }));
  EXPECT_FALSE(es().running);
  EXPECT_EQ(er::idle_note(catalog.list_error(), es().start_failed).text, why);

  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
  app_test::settle();
  engine().poll();
  ASSERT_TRUE(app_test::wait_until([&] { return catalog.state().loaded; }))
      << "the models were never read again";
  EXPECT_FALSE(catalog.list_error());
  EXPECT_FALSE(catalog.state().models.empty());
  EXPECT_TRUE(catalog.state().installed_known);
}

TEST_F(EngineFixture, StartThenStopDriveTheServerAndOnlyTheLastOperationApplies) {
  app_test::settle();  // commands of earlier work must not land in this test's log
  app_test::clear_double_log();
  engine().start();
  const auto start_gen = es().engine_op_gen.value;
  // On a loaded machine the server may come up after the start's own probes gave up; the tray's
  // poll finds it then, as it would for the user.
  ASSERT_TRUE(app_test::wait_until([&] {
    if (!es().running) engine().poll();
    return es().running;
  }));
  EXPECT_EQ(es().engine_op_gen.value, start_gen);
  auto calls = engine_calls();
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.starts_with("serve --port "); }));
  EXPECT_TRUE(config::load().engine_user_stopped == false);

  app_test::settle();  // the polls' refreshes end before the log is cleared
  app_test::clear_double_log();
  engine().stop();
  ASSERT_TRUE(app_test::wait_until([&] { return !es().running; }));
  calls = engine_calls();
  // A poll begun before the stop may still read the status; the first command that acts on the
  // server is the stop.
  const auto first_act = std::find_if(calls.begin(), calls.end(), [](const std::string& c) {
    return c.starts_with("serve ") && !c.starts_with("serve status");
  });
  ASSERT_NE(first_act, calls.end());
  EXPECT_EQ(*first_act, "serve stop");
  app_test::settle();
  EXPECT_TRUE(config::load().engine_user_stopped) << "a stop is remembered for the next launch";

  // Autostart after a user stop in this run never starts the engine.
  app_test::clear_double_log();
  engine().autostart_on_launch();
  app_test::settle();
  calls = engine_calls();
  EXPECT_TRUE(std::none_of(calls.begin(), calls.end(),
                           [](const std::string& c) { return c.starts_with("serve --port"); }));
  config::set_engine_user_stopped(false);
}

TEST(EngineRules, StaleNoteNeedsAnEngineStartedTwoSecondsBeforeTheClient) {
  constexpr uint64_t MAX = std::numeric_limits<uint64_t>::max();
  struct Case {
    bool up;
    std::optional<uint64_t> started;
    uint64_t launched;
    bool stale;
  } cases[] = {{true, 98, 100, true},
               {true, 99, 100, false},
               {true, MAX, 1'800'000'000, false},
               {true, std::nullopt, 100, false},
               {false, 1, 100, false},
               {true, MAX - 2, MAX, true}};
  for (const auto& c : cases)
    EXPECT_EQ(er::stale_engine(c.up, c.started, c.launched), c.stale)
        << c.up << " " << c.started.value_or(0) << " " << c.launched;
}

TEST(EngineRules, AverageSpeedRoundsHalvesAwayAndSaturates) {
  struct Case {
    double v;
    int64_t out;
  } cases[] = {{12.5, 13},
               {12.49, 12},
               {-2.5, -3},
               {std::nan(""), 0},
               {1e300, std::numeric_limits<int64_t>::max()},
               {-1e300, std::numeric_limits<int64_t>::min()}};
  for (const auto& c : cases) EXPECT_EQ(er::rounded_speed(c.v), c.out) << c.v;
}

TEST(EngineRules, SphereFramesFollowTheirCycles) {
  const auto ring = er::ripple_frame(0.75, 0.5);
  EXPECT_DOUBLE_EQ(ring.size, 144);
  EXPECT_DOUBLE_EQ(ring.offset, 16);
  EXPECT_NEAR(ring.opacity, 0.45, 1e-12);
  EXPECT_NEAR(er::flow_dot_opacity(0.5, 0), 0.97, 1e-12);
  EXPECT_NEAR(er::flow_dot_opacity(0, 0), 0.12, 1e-12);
  EXPECT_NEAR(er::flow_dot_opacity(0.9999, 0), 0.12, 1e-6);
  EXPECT_NEAR(er::glow_opacity(0.5), 0.46, 1e-12);
  EXPECT_NEAR(er::glow_opacity(0), 0.12, 1e-12);
}

serve::Resident res(std::string id, serve::ResidentState st, uint64_t in_flight = 0) {
  serve::Resident r;
  r.id = id;
  r.model = id + "-name";
  r.state = st;
  r.in_flight = in_flight;
  return r;
}

TEST(EngineRules, ShownLoadedFallsBackToTheFirstReadyResidentWithoutALoadError) {
  using S = serve::ResidentState;
  app::EngineState s;
  s.running = true;
  s.status = serve::EngineStatusSnapshot{};
  s.status->residents = std::vector{res("a", S::Loading), res("b", S::Ready), res("c", S::Ready)};
  const app::selection::Picture picture;
  auto in = er::loaded_inputs(s, picture);
  ASSERT_TRUE(er::shown_loaded(in));
  EXPECT_EQ(er::shown_loaded(in)->id, "b");
  EXPECT_EQ(er::shown_loaded(in)->model, "b-name");
  EXPECT_EQ(er::loaded_labels(in).first, "b-name") << "no capability: the label is the title";
  EXPECT_FALSE(er::loaded_target(in));

  s.status->load_error_model = "broken";
  in = er::loaded_inputs(s, picture);
  EXPECT_FALSE(er::shown_loaded(in));
  i18n::EN = true;
  EXPECT_EQ(er::loaded_labels(in), (std::pair<std::string, std::string>{"Load failed", "broken"}));
  s.running = false;
  in = er::loaded_inputs(s, picture);
  EXPECT_EQ(er::loaded_labels(in).first, "Not loaded");
}

// The loaded-model summary reads the selection rules: the capability comes from the engine
// defaults (then the category, then the local model lists), labels are the catalog's display
// titles and local names, and pages outside the fixed set only open for the model they run.
TEST(EngineRules, LoadedSummaryFollowsTheSelectionRules) {
  auto model = [](std::string id, std::string category, std::string slot) {
    data::CatalogModel m;
    m.id = std::move(id);
    m.category = std::move(category);
    m.slots = {std::move(slot)};
    return m;
  };
  std::vector<data::CatalogModel> catalog{
      model("chat-7b", "chat", "chat-main"), model("img-1", "image", "image-main"),
      model("music-1", "music", "music-main"), model("vis-1", "vision", "vision-main")};
  catalog[0].display_title = "Chatty 7B";
  data::engine_defaults::EngineDefaults defaults;
  defaults.loaded = true;
  auto pick = [](std::string id) {
    return nlohmann::json{{"run_id", id}, {"model_installed", true}};
  };
  defaults.insert("chat-main", "chat", std::nullopt, pick("chat-7b"));
  defaults.insert("image-main", "image", std::nullopt, pick("img-1"));
  defaults.insert("music-main", "music", std::nullopt, pick("music-1"));
  defaults.insert("vision-main", "vision", std::nullopt, pick("vis-1"));
  const data::domain::InstalledSet installed{"chat-7b", "img-1", "music-1", "vis-1"};
  std::map<std::string, std::string> overrides;
  const std::vector<app::selection::LocalModel> ft{
      {"ft-1", "My tune", "chat", "/models/ft-1.gguf", true}};
  app::selection::Picture p;
  p.catalog = catalog;
  p.installed = &installed;
  p.defaults = &defaults;
  p.overrides = &overrides;
  p.ft_models = ft;

  using D = data::domain::Domain;
  struct Case {
    const char* loaded;
    std::optional<D> domain;
    const char* detail;
    bool target;
  };
  const std::vector<Case> cases{
      {"chat-7b", D::chat, "Chatty 7B", true}, {"img-1", D::image, "img-1", true},
      {"music-1", D::music, "music-1", false},  // the media page runs the image model
      {"vis-1", D::vision, "vis-1", true},      // the vision page runs this very model
      {"ft-1", D::chat, "My tune", true},       // a fine-tuned model: its own name
  };
  i18n::EN = true;
  for (const Case& c : cases) {
    app::EngineState s;
    s.running = true;
    s.status = serve::EngineStatusSnapshot{};
    s.loaded = er::resolve_loaded(p, std::string(c.loaded));
    const auto in = er::loaded_inputs(s, p);
    ASSERT_TRUE(er::shown_loaded(in)) << c.loaded;
    EXPECT_EQ(er::shown_loaded(in)->domain, c.domain) << c.loaded;
    EXPECT_EQ(er::loaded_labels(in).second, c.detail) << c.loaded;
    EXPECT_EQ(er::loaded_target(in).has_value(), c.target) << c.loaded;
    s.running = false;
    EXPECT_FALSE(er::loaded_target(er::loaded_inputs(s, p))) << "nothing opens while down";
  }
  // Once the vision page runs a chosen model of its own, the engine's model no longer opens it.
  defaults.insert("vision-main", "vision", std::nullopt, pick("vis-2"));
  app::EngineState s;
  s.running = true;
  s.loaded = app::LoadedModel{"vis-1", "vis-1", D::vision};
  EXPECT_FALSE(er::loaded_target(er::loaded_inputs(s, p)));

  // The voice pages run the transcription model, and life science the research model, until
  // they have a model of their own; from then on they run their own, even while none is chosen.
  defaults.insert("asr-main", "asr", std::nullopt, pick("asr-1"));
  defaults.insert("research-main", "research", std::nullopt, pick("res-1"));
  catalog.push_back(model("asr-1", "asr", "asr-main"));
  catalog.push_back(model("res-1", "research", "research-main"));
  p.catalog = catalog;
  struct Own {
    D page;
    const char* fallback_model;
    bool er::LoadedInputs::*available;
  };
  for (const Own& c : {Own{D::tts, "asr-1", &er::LoadedInputs::tts_available},
                       Own{D::duplex, "asr-1", &er::LoadedInputs::duplex_available},
                       Own{D::life_science, "res-1", &er::LoadedInputs::life_science_available}}) {
    s.loaded = app::LoadedModel{c.fallback_model, c.fallback_model, c.page};
    auto in = er::loaded_inputs(s, p);
    EXPECT_TRUE(er::loaded_target(in)) << c.fallback_model;
    in.*c.available = true;
    EXPECT_FALSE(er::loaded_target(in)) << c.fallback_model;
  }
}

// The engine page asks the speech, voice and life-science pages whether they have a model of
// their own: a slot for their ability in the engine defaults.
TEST_F(EngineFixture, LoadedInputsAskThePagesWithTheirOwnModel) {
  auto& defaults = edit(d->get<app::DefaultsOps>()).table;
  defaults = {};
  const app::selection::Picture picture;
  struct Case {
    const char* ability;
    bool er::LoadedInputs::*available;
  };
  for (const Case& c : {Case{"tts", &er::LoadedInputs::tts_available},
                        Case{"duplex", &er::LoadedInputs::duplex_available},
                        Case{"life_science", &er::LoadedInputs::life_science_available}}) {
    EXPECT_FALSE(engine().loaded_inputs(picture).*c.available) << c.ability;
    defaults.insert(std::string(c.ability) + "-main", c.ability, std::nullopt,
                    nlohmann::json::object());
    EXPECT_TRUE(engine().loaded_inputs(picture).*c.available) << c.ability;
  }
}

TEST_F(EngineFixture, UnloadAllRunsInTargetOrderNotesOutcomesAndRefreshes) {
  using S = serve::ResidentState;
  edit(engine()).status = serve::EngineStatusSnapshot{};
  edit(engine()).status->residents =
      std::vector{res("busy", S::Ready, 1), res("idle", S::Ready), res("bad", S::Ready)};
  serve::engine::set_env_var("ORVALIS_DOUBLE_UNLOAD_FAIL", "bad");
  auto& residents = d->get<app::ResidentsOps>();
  const auto gen = es().engine_op_gen.value;
  residents.unload_resident(std::nullopt);
  EXPECT_TRUE(residents.state().unloading);
  EXPECT_EQ(es().engine_op_gen.value, gen + 1);
  residents.unload_resident(std::string("idle"));  // ignored while one runs
  ASSERT_TRUE(app_test::wait_until([&] { return !residents.state().unloading; }));
  auto calls = engine_calls();
  std::vector<std::string> unloads;
  for (auto& c : calls)
    if (c.starts_with("serve unload")) unloads.push_back(c);
  EXPECT_EQ(unloads,
            (std::vector<std::string>{"serve unload idle --json", "serve unload bad --json",
                                      "serve unload busy --json"}));
  const auto& note = residents.state().unload_note;
  ASSERT_EQ(note.size(), 2u);
  EXPECT_EQ(note[0].to_text(), "✓ Unloaded: idle-name, busy-name");
  EXPECT_TRUE(note[1].to_text().starts_with("Unload failed: ")) << note[1];
  EXPECT_EQ(es().engine_op_gen.value, gen + 2) << "bumped again before its own refresh";
  EXPECT_EQ(es().refresh_inflight, 1u);
}

TEST_F(EngineFixture, ResidencySaveReadsBackAndAStaleReadIsDropped) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_RESIDENCY_EFFECTIVE", "keep-one");
  auto& residents = d->get<app::ResidentsOps>();
  residents.refresh_residency();
  residents.set_residency("auto");  // the read started before the save: it must lose
  EXPECT_TRUE(residents.state().saving);
  ASSERT_TRUE(app_test::wait_until([&] { return !residents.state().saving; }));
  app_test::settle();
  ASSERT_TRUE(residents.state().residency);
  EXPECT_EQ(*residents.state().residency,
            (std::pair<std::string, std::string>{"auto", "keep-one"}));
  EXPECT_EQ(residents.state().save_result, true);
  const auto seq = residents.state().write_seq;
  residents.set_residency("auto");
  EXPECT_EQ(residents.state().write_seq, seq) << "the value already set saves nothing";
}

TEST_F(EngineFixture, ExperimentalSwitchConfirmsBeforeOnAndWritesOffAtOnce) {
  auto& exp = d->get<app::ExperimentalOps>();
  exp.refresh_experimental();
  ASSERT_TRUE(app_test::wait_until([&] { return exp.state().loaded; }));
  EXPECT_FALSE(exp.state().enabled);
  app_test::clear_double_log();
  exp.toggle_experimental();
  EXPECT_TRUE(exp.state().confirming);
  exp.toggle_experimental();
  EXPECT_FALSE(exp.state().confirming);
  app_test::settle();
  EXPECT_TRUE(engine_calls().empty()) << "opening and closing the warning runs nothing";
  exp.toggle_experimental();
  exp.confirm_experimental();
  EXPECT_TRUE(exp.state().busy);
  ASSERT_TRUE(app_test::wait_until([&] { return !exp.state().busy; }));
  EXPECT_TRUE(exp.state().enabled);
  exp.toggle_experimental();
  EXPECT_TRUE(exp.state().busy) << "switching off needs no warning";
  ASSERT_TRUE(app_test::wait_until([&] { return !exp.state().busy; }));
  EXPECT_FALSE(exp.state().enabled);
  const auto calls = engine_calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "config set experimental on -y"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "config set experimental off -y"), calls.end());

  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "experimental on");
  exp.toggle_experimental();
  exp.confirm_experimental();
  ASSERT_TRUE(app_test::wait_until([&] { return !exp.state().busy; }));
  EXPECT_TRUE(exp.state().error);
  EXPECT_FALSE(exp.state().enabled);
  exp.toggle_experimental();
  EXPECT_FALSE(exp.state().error) << "the next click clears the failure first";
}

serve::jobs::VolumeChoice vol(std::string id, std::string status = "online", bool def = false) {
  return {id, "", status, "/mnt/" + id, def};
}

TEST_F(EngineFixture, SelfCheckRecheckAppliesOnlyToTheSameOpeningAndSelection) {
  auto& sc = d->get<app::SelfCheckOps>();
  serve::jobs::preflight::Frontier first;
  first.target = "internal";
  first.checks = {{"memory", "ok", true}};
  sc.open_frontier("big", first, {vol("vol-a", "online", true)}, 100, false);
  EXPECT_EQ(sc.state().selected, "internal");
  EXPECT_TRUE(sc.state().checking);
  const auto gen = sc.state().generation;
  sc.select_frontier_volume("vol-a");
  EXPECT_EQ(sc.state().selected, "internal") << "no reselection while a check runs";
  sc.close();
  sc.open_frontier("big", first, {vol("vol-a", "online", true)}, 100, false);
  EXPECT_GT(sc.state().generation, gen);
  ASSERT_TRUE(app_test::wait_until([&] { return !sc.state().checking; }));
  // The double answers a plain fit, not a frontier result.
  ASSERT_TRUE(sc.state().error);
  EXPECT_FALSE(sc.state().volume_ok);
  const auto calls = engine_calls();
  EXPECT_NE(
      std::find(calls.begin(), calls.end(), "--json download big --check --probe-path internal"),
      calls.end());
}

TEST_F(EngineFixture, RegisteringADriveRetriesTheListingOnceThenReportsItMissing) {
  auto& sc = d->get<app::SelfCheckOps>();
  serve::jobs::preflight::Frontier first;
  struct Case {
    const char* omit;
    bool listed;
  } cases[] = {{"1", true}, {"2", false}};
  for (const auto& c : cases) {
    std::filesystem::remove(app_test::home() / ".orvalis" / "double-volumes.json");
    serve::engine::set_env_var("ORVALIS_DOUBLE_VOLUME_LIST_OMIT", c.omit);
    sc.open_frontier("big", first, {}, 100, false);
    ASSERT_FALSE(sc.state().selected) << "no online drive and no placement: nothing chosen";
    sc.register_volume(sc.state().generation, "/mnt/usb");
    EXPECT_TRUE(sc.state().checking);
    ASSERT_TRUE(app_test::wait_until([&] { return !sc.state().checking; })) << c.omit;
    if (c.listed) {
      EXPECT_EQ(sc.state().selected, "vol-new");
      EXPECT_TRUE(std::none_of(sc.state().volumes.begin(), sc.state().volumes.end(),
                               [](const auto& v) { return v.id == "internal"; }))
          << "after a registration only the engine's list is offered";
    } else {
      ASSERT_TRUE(sc.state().error);
      EXPECT_EQ(sc.state().error->key(), "models.selfcheck.vol_registered_not_listed");
      EXPECT_FALSE(sc.state().selected);
    }
    const auto calls = engine_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "--json volume list"), 2) << c.omit;
    app_test::clear_double_log();
    sc.close();
  }
  serve::engine::set_env_var("ORVALIS_DOUBLE_VOLUME_LIST_OMIT", std::nullopt);
}

TEST(EngineRules, EnginePillShowsThePortAfterAMiddleDot) {
  app_test::English en;
  EXPECT_EQ(er::engine_pill_text(true, 11435), "Running \u00b7 11435");
  EXPECT_EQ(er::engine_pill_text(false, 11435), "Engine off");
}

}  // namespace

}  // namespace engine_test
