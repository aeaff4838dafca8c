// Model selection, the catalog and the models folder against the engine double: the argv of each
// flow (discover query, switch load then default write, dry run then job then restart), the
// catalog's refresh rhythm and its kept copy, the installed list's hold-back, the gate's record
// and the migration's progress and failure.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/catalog/ops.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/defaults/ops.h"
#include "app/engine/ops.h"
#include "app/finetune/ops.h"
#include "app/import/ops.h"
#include "app/models/ops.h"
#include "app/models_dir/ops.h"
#include "app/models_dir/rules.h"
#include "app/selection/ops.h"
#include "app/settings/ops.h"
#include "app/write/ops.h"
#include "app_env.h"
#include "prefs/config.h"
#include "serve/catalog_calls.h"
#include "serve/config_calls.h"
#include "serve/runners.h"
#include "serve/selection_calls.h"
#include "texts/i18n.h"

namespace selection_flows_test {

namespace {

using namespace vestral_desktop;
using app::Desktop;
using app_test::edit;
using data::domain::Domain;

config::Loaded fresh() { return config::Loaded{config::DesktopPrefs{}, config::Source::Absent}; }

// Calls logged since the last clear that start with `prefix`.
std::vector<std::string> calls_starting(const std::string& prefix) {
  std::vector<std::string> out;
  for (auto& c : app_test::double_calls())
    if (c.starts_with(prefix)) out.push_back(c);
  return out;
}

struct Flows : ::testing::Test {
  std::unique_ptr<Desktop> d = std::make_unique<Desktop>(fresh(), false);
  std::optional<std::string> old_tmpdir;
  void SetUp() override {
    app_test::clear_double_log();
    // The migration log has a fixed name in the private temporary folder: parallel test runs
    // each get a folder of their own.
    if (const char* t = ::getenv("TMPDIR")) old_tmpdir = t;
    const auto tmp = app_test::home() / "tmp";
    std::filesystem::create_directories(tmp);
    serve::engine::set_env_var("TMPDIR", tmp.c_str());
    serve::engine::set_env_var(
        "ORVALIS_DOUBLE_MIGRATE_LINES",
        "模型 迁移中 10% · alpha-chat|模型 迁移中 42% · beta-asr|模型 迁移中 100% · beta-asr");
  }
  void TearDown() override {
    app_test::settle();
    if (old_tmpdir)
      serve::engine::set_env_var("TMPDIR", old_tmpdir->c_str());
    else
      serve::engine::set_env_var("TMPDIR", std::nullopt);
    serve::engine::set_env_var("ORVALIS_DOUBLE_MIGRATE_LINES", std::nullopt);
    for (const char* v :
         {"ORVALIS_DOUBLE_FAIL", "ORVALIS_DOUBLE_LOAD_FAIL", "ORVALIS_DOUBLE_DEFAULT_FAIL",
          "ORVALIS_DOUBLE_JOB_EXIT", "ORVALIS_DOUBLE_JOB_PACE_MS", "ORVALIS_DOUBLE_MIGRATE_ERROR",
          "ORVALIS_DOUBLE_RESTART_REASON"})
      serve::engine::set_env_var(v, std::nullopt);
  }
};

TEST_F(Flows, CatalogAsksForAFreshListOnceAMinuteAndKeepsItsCopyWhenAFetchFails) {
  auto& catalog = d->get<app::CatalogOps>();
  catalog.refresh();
  ASSERT_TRUE(app_test::wait_until([&] { return catalog.state().loaded; }));
  const auto first = catalog.state().refreshed_at;
  const size_t count = catalog.state().models.size();
  ASSERT_GT(count, 0u);
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "list");
  catalog.refresh();
  app_test::settle();
  EXPECT_EQ(catalog.state().refreshed_at, first);
  EXPECT_EQ(catalog.state().models.size(), count) << "a failed fetch emptied the catalog";
  const auto lists = calls_starting("list --json");
  ASSERT_GE(lists.size(), 2u);
  EXPECT_EQ(lists[0], "list --json --refresh");
  EXPECT_EQ(lists[1], "list --json");
}

TEST(MemoryStats, ReaderSkipsBadElementsAndKeepsTheLastOfALabel) {
  const auto m = serve::finetune::parse_memory_medians(
      R"([{"label": "a", "median": 850}, {"label": 3, "median": 1}, {"label": "b", "median": "x"},
          {"label": "c", "median": 850.0}, {"label": "a", "median": 900}])");
  EXPECT_EQ(m, (std::map<std::string, double>{{"a", 900}, {"c", 850}}));
  EXPECT_TRUE(serve::finetune::parse_memory_medians("{}").empty());
}

TEST_F(Flows, InstalledListHoldsBackOneEmptyReplyAfterANonEmptyOne) {
  auto& catalog = d->get<app::CatalogOps>();
  const serve::InstalledList some{{"a", "b"}, {"a"}};
  const serve::InstalledList none{};
  EXPECT_TRUE(catalog.apply_installed(some));
  const auto counter = catalog.state().download_counter;
  EXPECT_FALSE(catalog.apply_installed(some));
  EXPECT_FALSE(catalog.apply_installed(none));
  EXPECT_EQ(catalog.state().installed_ids.size(), 2u);
  EXPECT_TRUE(catalog.apply_installed(none));
  EXPECT_TRUE(catalog.state().installed_ids.empty());
  EXPECT_TRUE(catalog.state().update_available.empty());
  EXPECT_EQ(catalog.state().download_counter, counter + 1);
  EXPECT_FALSE(catalog.apply_installed(std::nullopt));
}

TEST_F(Flows, DiscoverQueryArgvAndAnErrorKeepsTheList) {
  auto& catalog = d->get<app::CatalogOps>();
  data::models_view::DiscoverQuery q{
      .sort = "fit", .task = "asr", .memory = "main", .installed = "no", .runnable = true};
  catalog.set_discover_query(q);
  ASSERT_TRUE(app_test::wait_until([&] { return catalog.state().discover.loaded; }));
  EXPECT_EQ(calls_starting("list --json --view").back(),
            "list --json --view discover --sort fit --task asr --memory main --installed no "
            "--runnable");
  const size_t shown = catalog.state().discover.models.size();
  ASSERT_GT(shown, 0u);
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "discover");
  catalog.refresh_discover();
  ASSERT_TRUE(app_test::wait_until([&] { return catalog.state().discover.error.has_value(); }));
  EXPECT_EQ(catalog.state().discover.models.size(), shown);
  const uint64_t seq = catalog.state().discover.seq;
  catalog.set_discover_query(catalog.state().discover.query);  // the same query: no request
  EXPECT_EQ(catalog.state().discover.seq, seq);
  catalog.browse_models_for(Domain::video);
  EXPECT_EQ(catalog.state().discover.query.task, "image");
  EXPECT_EQ(d->page(), nav::Page::Models);
}

TEST_F(Flows, LeavingTheModelsPageDropsTheDiscoverListAndReturningReadsItAgain) {
  auto& catalog = d->get<app::CatalogOps>();
  d->navigate(nav::Page::Models);
  d->get<app::ModelsOps>().choose_side(true);
  ASSERT_TRUE(app_test::wait_until([&] { return catalog.state().discover.loaded; }));
  ASSERT_FALSE(catalog.state().discover.models.empty());
  // Entering the page and choosing its side may each have asked; let every read that started end
  // before counting, so only the return's read is counted below.
  const auto settle = [] {
    for (int i = 0; i < 3; ++i) {
      app::work_pool().waitForDone(10000);
      QCoreApplication::processEvents();
    }
  };
  settle();
  const size_t reads = calls_starting("list --json --view").size();
  d->navigate(nav::Page::Models);  // staying on the page keeps the list
  EXPECT_TRUE(catalog.state().discover.loaded);
  EXPECT_FALSE(catalog.state().discover.models.empty());

  d->navigate(nav::HOME);
  EXPECT_FALSE(catalog.state().discover.loaded);
  EXPECT_TRUE(catalog.state().discover.models.empty());
  EXPECT_EQ(catalog.state().discover.models.capacity(), 0u);

  d->navigate(nav::Page::Models);  // still on its discover side: read again
  ASSERT_TRUE(app_test::wait_until([&] { return catalog.state().discover.loaded; }));
  EXPECT_FALSE(catalog.state().discover.models.empty());
  settle();
  EXPECT_EQ(calls_starting("list --json --view").size(), reads + 1);
}

// Engine defaults and a catalog in which chat-x fills slot "chat-main".
void seed(Desktop& d) {
  data::CatalogModel chat;
  chat.id = "chat-x";
  chat.category = "chat";
  chat.slots = {"chat-main"};
  edit(d.get<app::CatalogOps>()).models = {chat};
  auto& table = edit(d.get<app::DefaultsOps>()).table;
  table.loaded = true;
  table.insert("chat-main", "chat", std::nullopt, nlohmann::json{{"run_id", "chat-old"}});
  // A finished switch reads the engine's defaults again, and the double's table would replace
  // this one (no "chat-main", its own speech default) as soon as it answers: with that read held
  // as if one ran already, the checks see what the switch itself did.
  edit(d.get<app::DefaultsOps>()).inflight = true;
}

TEST_F(Flows, SwitchLoadsThenWritesTheSlotDefault) {
  seed(*d);
  auto& selection = d->get<app::SelectionOps>();
  selection.set_capability_model(Domain::code_agent, "chat-x");
  EXPECT_EQ(selection.state().switch_pending, "chat-x");
  selection.set_capability_model(Domain::chat, "chat-y");  // dropped while one is pending
  ASSERT_TRUE(app_test::wait_until([&] { return !selection.state().switch_pending; }));
  EXPECT_FALSE(selection.state().switch_error);
  const auto calls = app_test::double_calls();
  const auto load = std::find(calls.begin(), calls.end(), "serve load chat-x");
  const auto write =
      std::find(calls.begin(), calls.end(), "config set default-chat-main-model chat-x --json");
  ASSERT_NE(load, calls.end());
  ASSERT_NE(write, calls.end());
  EXPECT_LT(load, write);
  const auto* slot = d->get<app::DefaultsOps>().state().table.slot("chat-main");
  ASSERT_TRUE(slot && slot->run_id);
  EXPECT_EQ(*slot->run_id, "chat-x");
  EXPECT_TRUE(calls_starting("serve load chat-y").empty());
}

// Start using another model while one of the engine-default writers runs does nothing: the page
// stays, no switch starts. Once the writer is done the same click switches and opens the page.
TEST_F(Flows, StartUsingWaitsForTheOtherDefaultWriters) {
  seed(*d);
  auto& selection = d->get<app::SelectionOps>();
  d->navigate(nav::Page::Models);
  edit(d->get<app::WriteOps>()).slot_writing = true;  // the writing-slot writer runs
  selection.start_using(Domain::chat, "chat-x");
  EXPECT_EQ(d->page(), nav::Page::Models) << "opened the page of a switch that never started";
  EXPECT_FALSE(selection.state().switch_pending);

  edit(d->get<app::WriteOps>()).slot_writing = false;
  selection.start_using(Domain::code_agent, "chat-x");
  EXPECT_EQ(selection.state().switch_pending, "chat-x");
  EXPECT_EQ(selection.state().switch_pending_cap, Domain::chat);
  EXPECT_EQ(d->page(), nav::from_number(static_cast<uint8_t>(Domain::chat)));
  d->navigate(nav::Page::Models);
  selection.start_using(Domain::chat, "chat-y");  // another while that one is pending
  EXPECT_EQ(d->page(), nav::Page::Models);
  ASSERT_TRUE(app_test::wait_until([&] { return !selection.state().switch_pending; }));
}

TEST_F(Flows, SwitchFailuresAndRefusalsLandInTheSwitchError) {
  seed(*d);
  auto& selection = d->get<app::SelectionOps>();
  serve::engine::set_env_var("ORVALIS_DOUBLE_LOAD_FAIL", "chat-x");
  selection.set_capability_model(Domain::chat, "chat-x");
  ASSERT_TRUE(app_test::wait_until([&] { return !selection.state().switch_pending; }));
  EXPECT_EQ(selection.state().switch_error, "failed to load chat-x");
  EXPECT_EQ(selection.state().switch_error_domain, Domain::chat);
  EXPECT_TRUE(calls_starting("config set default-").empty()) << "a failed load wrote a default";

  serve::engine::set_env_var("ORVALIS_DOUBLE_LOAD_FAIL", std::nullopt);
  selection.set_capability_model(Domain::asr, "chat-x");  // no asr slot
  EXPECT_FALSE(selection.state().switch_pending);
  EXPECT_NE(selection.state().switch_error->find("chat-x"), std::string::npos);
}

// A switch whose engine calls throw (a library call meeting a failing disk) ends as a failed
// load: its words become the switch error, which lands on its capability's page as a failed
// load's does above, and the default is not written.
TEST(SwitchOutcomes, AThrownSwitchEndsAsAFailedLoadWithItsWords) {
  const auto out = app::edge::failed_result<serve::selection::SwitchOutcome>("the disk is gone");
  ASSERT_TRUE(out) << "a thrown switch has no outcome: its error would show on no page";
  ASSERT_TRUE(out->load_error);
  EXPECT_NE(out->load_error->to_text().find("the disk is gone"), std::string::npos);
  EXPECT_FALSE(out->write_attempted);
}

// The client's own fine-tuned and imported lists reach the selection: a chosen tuned file runs
// chat, is named by its own name, is refused for speech recognition, and a switch to it records
// the override after the load.
TEST_F(Flows, FineTunedAndImportedListsReachTheSelection) {
  seed(*d);
  auto& selection = d->get<app::SelectionOps>();
  data::finetune::FtModel tuned;
  tuned.id = "ft-1";
  tuned.name = "My tune";
  tuned.category = "chat";
  tuned.installed = true;
  tuned.path = "/models/ft-1.gguf";
  edit(d->get<app::FinetuneOps>()).ft_models = {tuned};
  serve::finetune::ImportedModel imported;
  imported.id = "imp-1";
  imported.name = "Imported one";
  imported.installed = true;
  imported.gguf_path = "/models/imp.gguf";
  edit(d->get<app::ImportOps>()).imported = {imported};

  EXPECT_EQ(app::selection::model_label(selection.picture(), "ft-1"), "My tune");
  EXPECT_EQ(app::selection::model_label(selection.picture(), "imp-1"), "Imported one");

  selection.set_capability_model(Domain::asr, "/models/ft-1.gguf");
  EXPECT_EQ(selection.state().switch_error, std::string(app::selection::PATH_MODEL_REFUSED));
  EXPECT_FALSE(selection.state().switch_pending);

  selection.set_capability_model(Domain::chat, "/models/ft-1.gguf");
  ASSERT_EQ(selection.state().switch_pending, "/models/ft-1.gguf");
  ASSERT_TRUE(app_test::wait_until([&] { return !selection.state().switch_pending; }));
  EXPECT_FALSE(selection.state().switch_error);
  EXPECT_TRUE(calls_starting("config set default-").empty()) << "a file has no engine slot";
  EXPECT_EQ(d->get<app::SettingsOps>().state().record.model_overrides.at("chat"),
            "/models/ft-1.gguf");
  EXPECT_EQ(app::selection::model_for(selection.picture(), Domain::chat), "/models/ft-1.gguf");
  EXPECT_EQ(app::selection::model_for(selection.picture(), Domain::asr), "")
      << "an override under another key is ignored";
}

// A finished switch changed what the engine holds: an engine refresh started before it lands
// nothing, and the models page's installed read started before it is dropped too.
TEST_F(Flows, ASwitchVoidsEngineStateReadBeforeIt) {
  seed(*d);
  auto& engine = d->get<app::EngineOps>();
  auto& selection = d->get<app::SelectionOps>();
  const auto op_gen = engine.state().engine_op_gen.value;
  selection.set_capability_model(Domain::chat, "chat-x");
  ASSERT_TRUE(app_test::wait_until([&] { return !selection.state().switch_pending; }));
  EXPECT_GT(engine.state().engine_op_gen.value, op_gen);

  app_test::settle();
  auto& catalog = d->get<app::CatalogOps>();
  edit(catalog).installed_ids.clear();
  catalog.refresh_installed();
  engine.bump_op_gen();  // an unload, a removal or a switch meanwhile
  app_test::settle();
  EXPECT_TRUE(catalog.state().installed_ids.empty()) << "a list read before the change landed";
  catalog.refresh_installed();
  app_test::settle();
  EXPECT_FALSE(catalog.state().installed_ids.empty()) << "the same read lands when nothing moved";
}

TEST_F(Flows, GateRecordsTheWaitingCapabilityForTheTray) {
  seed(*d);
  auto& selection = d->get<app::SelectionOps>();
  EXPECT_FALSE(selection.ensure_model_or_prompt(Domain::chat));  // chat-old is not installed
  EXPECT_EQ(selection.state().gate_awaiting, Domain::chat);
  selection.dismiss_gate();
  EXPECT_FALSE(selection.ensure_model_or_prompt(Domain::translate));  // nothing to offer
  EXPECT_FALSE(selection.state().gate_awaiting);
}

// A finished download lifts the gate as soon as the awaited model is installed, even when that
// model needs a newer engine: the banner's download prompt goes, and the next start shows the
// needs-update state. While the model is still missing the gate stays.
TEST_F(Flows, AFinishedDownloadLiftsTheGateOnceTheModelIsInstalled) {
  seed(*d);
  auto& selection = d->get<app::SelectionOps>();
  data::CatalogModel old;
  old.id = "chat-old";
  old.category = "chat";
  old.slots = {"chat-main"};
  old.engine_supported = false;
  edit(d->get<app::CatalogOps>()).models.push_back(old);
  EXPECT_FALSE(selection.ensure_model_or_prompt(Domain::chat));
  ASSERT_EQ(selection.state().gate_awaiting, Domain::chat);
  selection.clear_gate_if_ready();
  EXPECT_EQ(selection.state().gate_awaiting, Domain::chat) << "lifted while nothing is installed";
  auto& table = edit(d->get<app::DefaultsOps>()).table;
  table.insert("chat-main", "chat", std::nullopt,
               nlohmann::json{{"run_id", "chat-old"}, {"model_installed", true}});
  selection.clear_gate_if_ready();
  EXPECT_FALSE(selection.state().gate_awaiting);
  EXPECT_FALSE(selection.ensure_model_or_prompt(Domain::chat));
  EXPECT_EQ(selection.state().gate_awaiting, Domain::chat) << "the needs-update state";
}

TEST_F(Flows, MigrationWritesOnceAndRemovesMovedOverrides) {
  seed(*d);
  auto& settings = d->get<app::SettingsOps>();
  settings.set_model_overrides({{"chat", "CHAT-X"}, {"asr", "nowhere"}});
  serve::engine::set_env_var("ORVALIS_DOUBLE_DEFAULT_FAIL", "E_SLOT");
  auto& selection = d->get<app::SelectionOps>();
  selection.migrate_local_overrides();
  ASSERT_TRUE(app_test::wait_until([&] { return !selection.state().migration_running; }));
  // The failed write stays and is not tried again in this run.
  EXPECT_EQ(settings.state().record.model_overrides.count("chat"), 1u);
  selection.migrate_local_overrides();
  app_test::settle();
  EXPECT_EQ(calls_starting("config set default-chat-main-model").size(), 1u);
  EXPECT_EQ(calls_starting("config set default-chat-main-model").front(),
            "config set default-chat-main-model chat-x --json");
  EXPECT_EQ(settings.state().record.model_overrides.count("asr"), 1u);
}

TEST_F(Flows, ModelsFolderMoveRunsDryRunThenJobThenRestart) {
  auto& dir = d->get<app::ModelsDirOps>();
  edit(d->get<app::EngineOps>()).running = true;
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", "400");
  // A folder name that is not UTF-8 reaches the plan byte for byte.
  const std::string odd = "/tmp/models-\xff-odd";
  dir.pick_and_migrate_models_dir();
  ASSERT_TRUE(dir.state().busy);
  dir.pick_and_migrate_models_dir();  // refused while the chooser is open
  dir.folder_chosen(std::filesystem::path(odd));
  ASSERT_TRUE(app_test::wait_until([&] { return dir.state().migrate.pending.has_value(); }));
  EXPECT_EQ(dir.state().migrate.pending->target, odd);
  dir.decline_migrate();
  app_test::clear_double_log();

  const std::string target = "/tmp/models-new";
  dir.pick_and_migrate_models_dir();
  dir.folder_chosen(std::filesystem::path(target));
  ASSERT_TRUE(app_test::wait_until([&] { return dir.state().migrate.pending.has_value(); }));
  EXPECT_DOUBLE_EQ(dir.state().migrate.pending->gb, 1.5);
  dir.start_migrate();
  bool saw_progress = false;
  ASSERT_TRUE(app_test::wait_until([&] {
    if (dir.state().migrate.progress) saw_progress = true;
    return !dir.state().migrate.running;
  }));
  EXPECT_TRUE(saw_progress);
  EXPECT_EQ(dir.state().msg, i18n::Message::tr("settings.models_dir.migrated"));
  const auto flow_so_far = [] {
    std::vector<std::string> flow;
    for (const auto& c : app_test::double_calls())
      if (c.starts_with("config set models-dir") || c.starts_with("serve stop") ||
          c == "serve restart")
        flow.push_back(c);
    return flow;
  };
  // The restart is a command of its own after the move; on a busy machine it may be logged a
  // moment after the move shows as done.
  app_test::wait_until([&] { return flow_so_far().size() >= 4; });
  EXPECT_EQ(flow_so_far(),
            (std::vector<std::string>{
                "config set models-dir " + target + " --migrate --dry-run --json", "serve stop",
                "config set models-dir " + target + " --migrate -y", "serve restart"}));
}

// While the models folder moves, the engine is stopped on purpose: the engine poll's upgrade
// check neither runs then nor, when its answer asks for it, starts the engine under the move. The
// check runs again once the move is over.
TEST_F(Flows, EnginePollDoesNotStartTheEngineDuringAMove) {
  auto& dir = d->get<app::ModelsDirOps>();
  auto& engine = d->get<app::EngineOps>();
  edit(engine).running = true;
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", "400");
  serve::engine::set_env_var("ORVALIS_DOUBLE_RESTART_REASON", "start_failed");
  dir.reset_and_migrate_models_dir();
  ASSERT_TRUE(app_test::wait_until([&] { return dir.state().migrate.pending.has_value(); }));
  ASSERT_TRUE(app_test::wait_until([&] { return engine.state().refresh_inflight == 0; }));
  app_test::clear_double_log();
  const auto checks = [] { return calls_starting("serve restart --if-outdated").size(); };
  // A check in flight as the move starts: its "start the engine" answer lands during the move.
  edit(engine).next_upgrade_check = std::chrono::steady_clock::now();
  engine.poll();
  ASSERT_TRUE(engine.state().upgrade_check_running);
  dir.start_migrate();
  ASSERT_TRUE(app_test::wait_until([&] {
    // Every poll finds a check due.
    if (!engine.state().upgrade_check_running && engine.state().refresh_inflight == 0) {
      edit(engine).next_upgrade_check = std::chrono::steady_clock::now();
      engine.poll();
    }
    return !dir.state().migrate.running;
  }));
  EXPECT_EQ(checks(), 1u) << "only the check begun before the move";
  EXPECT_TRUE(calls_starting("serve --port").empty()) << "the engine was started under the move";

  ASSERT_TRUE(app_test::wait_until([&] { return engine.state().refresh_inflight == 0; }));
  edit(engine).next_upgrade_check = std::chrono::steady_clock::now();
  engine.poll();
  EXPECT_TRUE(app_test::wait_until([&] { return checks() == 2u; })) << "checks go on after it";
}

TEST_F(Flows, AFailedMoveShowsTheLogsLastLineAndLeavesNoLog) {
  auto& dir = d->get<app::ModelsDirOps>();
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_EXIT", "3");
  serve::engine::set_env_var("ORVALIS_DOUBLE_MIGRATE_ERROR", "disk full");
  dir.reset_and_migrate_models_dir();
  ASSERT_TRUE(app_test::wait_until([&] { return dir.state().migrate.pending.has_value(); }));
  EXPECT_TRUE(dir.state().migrate.pending->to_default);
  dir.start_migrate();
  std::optional<std::filesystem::path> log;
  ASSERT_TRUE(app_test::wait_until([&] {
    if (dir.state().migrate.log_path) log = dir.state().migrate.log_path;
    return !dir.state().migrate.running;
  }));
  EXPECT_EQ(dir.state().msg, i18n::Message::verbatim("disk full")) << "the engine's own words";
  ASSERT_TRUE(log);
  EXPECT_FALSE(std::filesystem::exists(*log));
  EXPECT_TRUE(calls_starting("serve restart").empty()) << "the engine was not running";
}

TEST_F(Flows, ModelsFolderRefreshKeepsALocationThatChangedMeanwhile) {
  auto& dir = d->get<app::ModelsDirOps>();
  EXPECT_EQ(dir.state().models_dir, "~/.orvalis/models");
  dir.refresh_models_dir();
  edit(dir).models_dir = "/elsewhere";
  app_test::settle();
  EXPECT_EQ(dir.state().models_dir, "/elsewhere");
  dir.refresh_models_dir();
  ASSERT_TRUE(app_test::wait_until([&] { return dir.state().models_dir != "/elsewhere"; }));
  const auto engine = serve::engine::config_models_dir();
  ASSERT_TRUE(engine);
  EXPECT_EQ(dir.state().models_dir, engine->effective);
  EXPECT_EQ(dir.state().source, engine->source);
}

}  // namespace

}  // namespace selection_flows_test
