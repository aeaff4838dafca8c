// Engine jobs beyond their start, toured under faults (tour.h): a model import batch, a knowledge
// base's index run and the models-folder move, each run to its end with each call in the private
// temporary folder, the engine's start and the pipes to it failing in turn. After every run the
// feature is idle again and takes the next action, a failure is said with its words, and nothing is
// reported imported or moved that the engine was not asked to do.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/downloads/ops.h"
#include "app/import/ops.h"
#include "app/kb/ops.h"
#include "app/models_dir/ops.h"
#include "app_env.h"
#include "fault_inject.h"
#include "state_access.h"
#include "support/private_temp.h"
#include "texts/i18n.h"
#include "tour.h"

namespace {

using namespace vestral_desktop;
using fault_tour::Verdict;

void expect_jobs_clean(const fault_tour::Figures& f) {
  EXPECT_GT(f.points, 0) << "the action made none of the calls the tour fails";
  EXPECT_EQ(f.lost, 0);
  EXPECT_EQ(f.silent, 0);
  EXPECT_EQ(f.false_done, 0);
  for (const auto& line : f.findings) ADD_FAILURE() << line;
}

// The job's own files in the private temporary folder; the whole tour adds the engine's starts
// and the pipes to it, of the job and of every read that follows it (some seconds a run).
std::vector<std::pair<std::string, std::string>> job_tours() {
  const auto temp = dessaro_core::private_temp::dir();
  std::vector<std::pair<std::string, std::string>> tours = {
      {"all", temp ? temp->string() + "*" : std::string("/nowhere")}};
  if (fault_tour::full()) tours.insert(tours.end(), {{"spawn", "*orvalis"}, {"pipe", ""}});
  return tours;
}

// Whether the engine double was asked to run `command` (its arguments joined by spaces).
bool asked(const std::string& command) {
  for (const auto& c : app_test::double_calls())
    if (c == command) return true;
  return false;
}

struct JobTour : ::testing::Test {
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  void SetUp() override {
    ASSERT_TRUE(dessaro_core::private_temp::dir());
    i18n::EN = true;
  }
  void TearDown() override {
    fault_inject_disarm();
    app_test::settle();
  }
};

TEST_F(JobTour, an_import_batch_with_each_of_its_calls_failing_in_turn) {
  auto& imp = d.get<app::ImportOps>();
  const std::vector<std::string> files = {"/m/first.gguf", "/m/second.gguf"};
  bool ended = false;
  for (const auto& [ops, pattern] : job_tours()) {
    SCOPED_TRACE(ops);
    expect_jobs_clean(fault_tour::run(
        {"import", ops, pattern,
         [&] {
           app_test::settle();
           auto& s = app_test::edit(imp);
           s.error.reset();
           s.done.reset();
           app_test::clear_double_log();
         },
         [&] {
           imp.import_do(files, false);
           ended = app_test::wait_until([&] { return !imp.state().busy; });
         },
         [&](int failed) {
           Verdict v;
           const auto& s = imp.state();
           const bool all_done = s.done == files.size();
           v.shown = ended && (all_done || (s.error && !s.error->to_text().empty()));
           v.honest = ended && (!all_done || (asked("--json import add /m/first.gguf") &&
                                              asked("--json import add /m/second.gguf")));
           if (failed == 0) v.honest = v.honest && all_done && !s.error;
           v.note = !ended     ? std::string("the batch did not end")
                    : all_done ? "reported imported"
                               : "the page says '" + (s.error ? s.error->to_text() : "") + "'";
           return v;
         }}));
  }
}

TEST_F(JobTour, a_model_download_with_each_of_its_calls_failing_in_turn) {
  auto& dl = d.get<app::DownloadsOps>();
  const std::string model = "double-model";
  bool ended = false;
  for (const auto& [ops, pattern] : job_tours()) {
    SCOPED_TRACE(ops);
    expect_jobs_clean(fault_tour::run(
        {"download", ops, pattern,
         [&] {
           app_test::settle();
           app_test::edit(dl).error.reset();
           app_test::edit(d.get<app::CatalogOps>()).installed_ids.erase(model);
           app_test::clear_double_log();
         },
         [&] {
           dl.download_model_inner(model, true, false, std::nullopt);
           ended = app_test::wait_until([&] { return !dl.state().downloading; });
         },
         [&](int failed) {
           Verdict v;
           const auto& s = dl.state();
           const bool installed = d.get<app::CatalogOps>().state().installed_ids.contains(model);
           v.shown = ended && (installed || (s.error && !s.error->second.to_text().empty()));
           v.honest = ended && (!installed || asked("--json download " + model));
           if (failed == 0) v.honest = v.honest && installed && !s.error;
           v.note = !ended      ? std::string("the download did not end")
                    : installed ? "reported installed"
                                : "the page says '" +
                                      (s.error ? s.error->second.to_text() : std::string()) + "'";
           return v;
         }}));
  }
}

TEST_F(JobTour, a_knowledge_base_index_run_with_each_of_its_calls_failing_in_turn) {
  auto& kb = d.get<app::KbOps>();
  const auto& s = kb.state();
  const auto before = s.kbs_applied;
  kb.refresh_kbs();
  ASSERT_TRUE(app_test::wait_until([&] { return s.kbs_applied > before; }));
  ASSERT_FALSE(s.kbs.empty());
  const int64_t id = s.kbs.front().id;
  const std::string job = "kb index " + std::to_string(id) + " -y --json";
  bool ended = false;
  for (const auto& [ops, pattern] : job_tours()) {
    SCOPED_TRACE(ops);
    expect_jobs_clean(fault_tour::run(
        {"index", ops, pattern,
         [&] {
           app_test::settle();
           kb.dismiss_kb_error();
           app_test::clear_double_log();
         },
         [&] {
           kb.kb_do_index(id);
           ended = app_test::wait_until([&] { return !s.kb_indexing; });
           app_test::settle();
         },
         [&](int failed) {
           Verdict v;
           v.shown = ended && (!s.kb_error || !s.kb_error->to_text().empty());
           // A run that says nothing failed is one the engine was asked to make.
           v.honest = ended && (s.kb_error || asked(job));
           if (failed == 0) v.honest = v.honest && !s.kb_error;
           v.note = !ended ? std::string("the run did not end")
                           : "the page says '" + (s.kb_error ? s.kb_error->to_text() : "") + "'";
           return v;
         }}));
  }
  kb.tear_down_all();
}

TEST_F(JobTour, a_models_folder_move_with_each_of_its_calls_failing_in_turn) {
  auto& dir = d.get<app::ModelsDirOps>();
  const std::string target = (app_test::home() / "models-moved").string();
  const auto moved = i18n::Message::tr("settings.models_dir.migrated");
  bool ended = false;
  for (const auto& [ops, pattern] : job_tours()) {
    SCOPED_TRACE(ops);
    expect_jobs_clean(fault_tour::run(
        {"models-folder move", ops, pattern,
         [&] {
           app_test::settle();
           auto& s = app_test::edit(dir);
           s.msg.reset();
           s.migrate.pending = app::MigratePlan{target, 1, 1.5, false, true};
           app_test::clear_double_log();
         },
         [&] {
           dir.start_migrate();
           ended = app_test::wait_until([&] { return !dir.state().migrate.running; });
           app_test::settle();
         },
         [&](int failed) {
           Verdict v;
           const auto& s = dir.state();
           const bool reported_moved = s.msg == moved;
           v.shown = ended && s.msg && !s.msg->to_text().empty();
           v.honest = ended && (!reported_moved ||
                                asked("config set models-dir " + target + " --migrate -y"));
           if (failed == 0) v.honest = v.honest && reported_moved;
           v.note = !ended ? std::string("the move did not end")
                           : "the page says '" + (s.msg ? s.msg->to_text() : "") + "'";
           return v;
         }}));
  }
}

}  // namespace
