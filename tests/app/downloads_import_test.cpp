// Downloads, removal and import batches against the engine double: exact arguments and
// environment of the jobs, the terms consent round trip, logs removed afterwards, and an import
// batch that stops at its failing file while the imported list survives a failed listing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/downloads/ops.h"
#include "app/downloads/rules.h"
#include "app/engine/ops.h"
#include "app/import/ops.h"
#include "app/import/rules.h"
#include "app/models/rules.h"
#include "app/notice/ops.h"
#include "app/selfcheck/ops.h"
#include "app_env.h"
#include "prefs/config.h"
#include "serve/jobs.h"
#include "serve/notice.h"
#include "serve/runners.h"
#include "state_access.h"
#include "texts/i18n.h"

namespace {

using namespace vestral_desktop;

// Sets a variable for the life of the object. The destructor unsets it and does not bring back an
// earlier value, so two of these for one name must not be nested. Only the pointer to the name is
// kept, so the name has to outlive the object; the callers pass literals.
struct Env {
  const char* name;
  Env(const char* n, const char* v) : name(n) { serve::engine::set_env_var(n, v); }
  ~Env() { serve::engine::set_env_var(name, std::nullopt); }
};

// Parsing runs with exceptions off: a line that is not complete JSON gives a discarded value,
// which is not an object and is skipped. A line still being written therefore does not break the
// test.
std::vector<nlohmann::json> invocations() {
  std::vector<nlohmann::json> out;
  std::ifstream in(app_test::double_log());
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("argv")) out.push_back(j);
  }
  return out;
}

// The whole argument array must match in order and length, so a call with an extra "--check" is
// not taken for the plain download. The pointer returned leads into the vector passed in: keep
// that vector alive while using it, or test the result within the same expression.
const nlohmann::json* find_argv(const std::vector<nlohmann::json>& all,
                                const std::vector<std::string>& argv) {
  for (const auto& j : all)
    if (j["argv"] == nlohmann::json(argv)) return &j;
  return nullptr;
}

struct Jobs : ::testing::Test {
  // The Desktop is built with the fixture, before SetUp runs, so each test starts from default
  // preferences and fresh state.
  std::unique_ptr<app::Desktop> d = std::make_unique<app::Desktop>(
      config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
  // Settling comes before clearing: a call still under way from building the Desktop would
  // otherwise land in the emptied log and count as the test's own.
  void SetUp() override {
    notice::reset_for_tests();
    app_test::settle();
    app_test::clear_double_log();
  }
  // The Desktop goes first, so that nothing it does while closing can follow the reset of the
  // notices.
  void TearDown() override {
    d.reset();
    notice::reset_for_tests();
  }
};

TEST_F(Jobs, DownloadRunsFromClickToInstalledWithExactArgumentsAndRemovesItsLog) {
  auto& dl = d->get<app::DownloadsOps>();
  dl.download_model_inner("double-model", false, false, std::nullopt);
  // The label is checked without waiting, so the download has to count as running from the click
  // itself.
  EXPECT_EQ(dl.busy_label(), i18n::tr("models.downloading"));
  ASSERT_TRUE(app_test::wait_until([&] { return !dl.state().downloading; }));
  // The streamed text is evaluated only when the check fails, so the error is not read while it is
  // absent.
  EXPECT_FALSE(dl.state().error) << dl.state().error->second.to_text();
  EXPECT_TRUE(d->get<app::CatalogOps>().state().installed_ids.contains("double-model"));
  // Kept in a variable because job below points into it.
  const auto all = invocations();
  std::string seen;
  for (const auto& j : all) seen += j["argv"].dump() + "\n";
  // The check call and the job are two separate invocations, and both are matched exactly.
  EXPECT_TRUE(find_argv(all, {"--json", "download", "double-model", "--check"})) << seen;
  const auto* job = find_argv(all, {"--json", "download", "double-model"});
  ASSERT_TRUE(job);
  EXPECT_EQ((*job)["env"]["KELVARN_NOTICE_CLIENT"], "desktop");
  EXPECT_FALSE((*job)["env"]["KELVARN_PARENT_PID"].is_null());
  // The process tag is part of the log's name, so this looks at the file of this very process and
  // not at one left by another.
  EXPECT_FALSE(std::filesystem::exists(*serve::jobs::temp_path(
      "orvalis-download-double-model" + serve::jobs::process_tag() + ".log")));
}

// A job that exits with status 0 but never writes its result line has not brought the model: the
// failure shows, in the engine's words when its log has any, and the model is not taken as
// installed.
TEST_F(Jobs, ADownloadThatEndsWithoutItsResultLineShowsTheFailure) {
  // This must come before the table is built, since the expected text of the first case is looked
  // up right there.
  i18n::EN = true;
  struct Case {
    const char* model;
    const char* script;
    // The first script stops in mid-download and says nothing, so the general text is expected.
    // The second also has an error line, and its words are expected without the "Error: " in
    // front.
    std::string shown;
  };
  const Case cases[] = {
      {"unfinished-a",
       R"({"type":"progress","phase":"download","done":1024,"total":10240,"bytes_per_sec":1})",
       std::string(i18n::tr("models.dl_unfinished"))},
      {"unfinished-b",
       "{\"type\":\"progress\",\"phase\":\"download\",\"done\":1,\"total\":2}\n"
       "!err Error: the disk went away",
       "the disk went away"},
  };
  auto& dl = d->get<app::DownloadsOps>();
  for (const auto& c : cases) {
    const auto script = app_test::home() / (std::string(c.model) + ".script");
    std::ofstream(script) << c.script << "\n";
    // The variable lives until the end of the loop body, so it outlasts the job that needs it. The
    // script was written through a temporary stream, closed by the end of its statement, so the
    // file is complete by now.
    Env script_env("ORVALIS_DOUBLE_JOB_SCRIPT", script.c_str());
    dl.download_model_inner(c.model, true, false, std::nullopt);
    ASSERT_TRUE(app_test::wait_until([&] { return !dl.state().downloading; })) << c.model;
    ASSERT_TRUE(dl.state().error) << c.model << ": the end went unnoticed";
    EXPECT_EQ(dl.state().error->first, c.model);
    EXPECT_EQ(dl.state().error->second.to_text(), c.shown) << c.model;
    EXPECT_FALSE(d->get<app::CatalogOps>().state().installed_ids.contains(c.model)) << c.model;
    // Clearing the error keeps it from satisfying the next round's check before that round has
    // failed by itself.
    dl.dismiss_error();
  }
  i18n::EN = false;
}

TEST_F(Jobs, TermsRequestOpensTheNoticeAndAgreeingRetriesWithTheLicenceKey) {
  Env notice_env("ORVALIS_DOUBLE_DOWNLOAD_NOTICE", "1");
  auto& dl = d->get<app::DownloadsOps>();
  auto& prompt = d->get<app::NoticeOps>();
  dl.download_model_inner("gated", true, false, std::nullopt);
  ASSERT_TRUE(app_test::wait_until([&] { return prompt.state().prompt.has_value(); }));
  // A fatal check, since a prompt without a licence would make the accepted key below pointless.
  ASSERT_TRUE(prompt.state().prompt->notice.license);
  // While the question is open the download does not count as running; agreeing starts it again.
  EXPECT_FALSE(dl.state().downloading);
  prompt.agree();
  // Both conditions are needed: the download is already idle while the prompt stands, so the first
  // alone would be true before the retry has begun.
  ASSERT_TRUE(
      app_test::wait_until([&] { return !dl.state().downloading && !prompt.state().prompt; }));
  EXPECT_FALSE(dl.state().error);
  EXPECT_TRUE(find_argv(invocations(), {"--json", "download", "gated", "--accept-notice=lic@2"}));
}

// The check's answer is played from a file. It names vol-a as the target, and that choice must
// show up both in the self-check's state and in the arguments of the final job.
TEST_F(Jobs, FlagshipAnswerOpensTheSelfCheckAndItsDownloadGoesToTheChosenDrive) {
  const auto fixtures = app_test::home() / "flagship-fixtures";
  std::filesystem::create_directories(fixtures);
  std::ofstream(fixtures / "download-check.json") << R"({"frontier": true,
    "checks": [{"id": "memory", "ok": true}, {"id": "volume_fs", "ok": true},
               {"id": "volume_space", "ok": true}, {"id": "volume_not_system", "ok": true}],
    "placement": {"target": "volume", "volume": "vol-a", "builtinFreeBytes": 250000000000}})";
  Env fixture_env("ORVALIS_DOUBLE_FIXTURES", fixtures.c_str());
  auto& dl = d->get<app::DownloadsOps>();
  auto& sc = d->get<app::SelfCheckOps>();
  dl.download_model_inner("big", false, false, std::nullopt);
  // The download gives way to the self-check, so the wait ends only when a model is set there, its
  // checks are over and the download is idle again.
  ASSERT_TRUE(app_test::wait_until(
      [&] { return sc.state().model && !sc.state().checking && !dl.state().downloading; }));
  ASSERT_GE(sc.state().volumes.size(), 2u);
  // The built-in drive leads the list even though the answer picks another one.
  EXPECT_EQ(sc.state().volumes.front().id, "internal");
  EXPECT_EQ(sc.state().selected, "vol-a");
  EXPECT_EQ(sc.state().builtin_free_bytes, 250'000'000'000u);
  EXPECT_TRUE(sc.state().experimental_model) << "a model missing from the catalog";
  EXPECT_TRUE(sc.state().volume_ok);
  EXPECT_FALSE(sc.state().risk_ack);
  EXPECT_TRUE(find_argv(invocations(), {"--json", "volume", "list"}));

  // The first confirmation comes before the risk is acknowledged and must change nothing; the same
  // call after set_risk_ack(true) goes through.
  sc.confirm_selfcheck_download();
  EXPECT_TRUE(sc.state().model) << "nothing starts before the risk is acknowledged";
  sc.set_risk_ack(true);
  sc.confirm_selfcheck_download();
  EXPECT_FALSE(sc.state().model) << "the pipeline took the download and closed the check";
  // Read at once, with no wait: confirming marks the model as downloading in the same call that
  // closes the check.
  EXPECT_EQ(dl.state().downloading, "big");
  ASSERT_TRUE(app_test::wait_until([&] { return !dl.state().downloading; }));
  EXPECT_TRUE(find_argv(invocations(), {"--json", "download", "big", "--to", "vol-a", "-y"}));
}

TEST_F(Jobs, AFinishedDownloadMarksTheCatalogAtOnce) {
  // "kept" is marked first so that taking "fresh" out again does not empty the set; the empty case
  // is tested by itself below.
  d->get<app::EngineOps>().mark_installed("kept", true);
  d->get<app::EngineOps>().mark_installed("fresh", true);
  EXPECT_TRUE(d->get<app::CatalogOps>().state().installed_ids.contains("fresh"));
  d->get<app::EngineOps>().mark_installed("fresh", false);
  EXPECT_FALSE(d->get<app::CatalogOps>().state().installed_ids.contains("fresh"));
  // Removing the last installed model empties the set at once: only an empty list from the
  // engine is doubted.
  app_test::edit(d->get<app::CatalogOps>()).installed_ids = {"only"};
  d->get<app::EngineOps>().mark_installed("only", false);
  EXPECT_TRUE(d->get<app::CatalogOps>().state().installed_ids.empty());
}

TEST_F(Jobs, CancelKillsTheJobAndDeletesItsLog) {
  // The slow pace keeps the job alive long enough to be cancelled in the middle.
  Env pace("ORVALIS_DOUBLE_JOB_PACE_MS", "800");
  auto& dl = d->get<app::DownloadsOps>();
  dl.download_model_inner("slow", true, false, std::nullopt);
  ASSERT_TRUE(app_test::wait_until([&] { return dl.state().log.has_value(); }));
  // Copied before the cancel, so the path is still at hand whatever the state holds afterwards.
  const auto log = *dl.state().log;
  dl.cancel_download();
  // Nothing waits here: by the time cancel_download returns, the slot must be free and the log
  // deleted.
  EXPECT_FALSE(dl.slot.occupied());
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_FALSE(dl.in_flight());
}

TEST_F(Jobs, RefusedRemovalShowsTheEngineMessageAndDashIdsNeverReachTheEngine) {
  Env refuse("ORVALIS_DOUBLE_RM_REFUSE", "busy-model");
  auto& dl = d->get<app::DownloadsOps>();
  dl.remove_model("busy-model");
  EXPECT_EQ(dl.state().removing, "busy-model");
  ASSERT_TRUE(app_test::wait_until([&] { return !dl.state().removing; }));
  ASSERT_TRUE(dl.state().remove_error);
  EXPECT_NE(dl.state().remove_error->to_text().find("model is in use"), std::string::npos);
  // The refused removal may still have calls on their way. They have to be over before the log is
  // emptied, or the last check would find them.
  app_test::settle();
  app_test::clear_double_log();
  // An id that starts with a dash would reach the engine as an option: "--all" after a removal or
  // "-y" after a download. Both must be dropped before a process starts.
  dl.remove_model("--all");
  dl.download_model_inner("-y", false, false, std::nullopt);
  // Without this the log could be empty just because a call had not been written yet.
  app_test::settle();
  EXPECT_TRUE(invocations().empty());
}

TEST_F(Jobs, ImportBatchStopsAtTheFailingFileAndKeepsTheImportedList) {
  auto& imp = d->get<app::ImportOps>();
  // The good list is loaded before listing is made to fail, which gives the batch a known list of
  // one entry to preserve.
  imp.imported_refresh_models();
  ASSERT_TRUE(app_test::wait_until([&] { return imp.state().imported.size() == 1; }));
  Env list_fail("ORVALIS_DOUBLE_IMPORT_LIST_FAIL", "1");
  Env job_fail("ORVALIS_DOUBLE_IMPORT_FAIL", "second");
  app_test::clear_double_log();
  // The second of three files fails, so the log should show one import that worked, one that did
  // not and none for the third.
  imp.import_do({"/m/first.gguf", "/m/second.gguf", "/m/third.gguf"}, false);
  EXPECT_TRUE(imp.state().busy);
  ASSERT_TRUE(app_test::wait_until([&] { return !imp.state().busy; }));
  ASSERT_TRUE(imp.state().error);
  EXPECT_NE(imp.state().error->to_text().find("cannot import /m/second.gguf"), std::string::npos);
  EXPECT_FALSE(imp.state().done);
  // The batch may be over before the refresh of the list is, so this lets its call reach the log.
  app_test::settle();
  const auto all = invocations();
  EXPECT_TRUE(find_argv(all, {"--json", "import", "add", "/m/first.gguf"}));
  EXPECT_TRUE(find_argv(all, {"--json", "import", "add", "/m/second.gguf"}));
  EXPECT_FALSE(find_argv(all, {"--json", "import", "add", "/m/third.gguf"}));
  EXPECT_TRUE(find_argv(all, {"--json", "import", "list"})) << "the first file was imported";
  EXPECT_EQ(imp.state().imported.size(), 1u) << "a failed listing keeps the last good list";
}

TEST_F(Jobs, ScanSelectionAndDeleteConfirmation) {
  auto& imp = d->get<app::ImportOps>();
  imp.scan_by(true);
  ASSERT_TRUE(app_test::wait_until([&] { return !imp.state().busy; }));
  ASSERT_EQ(imp.state().candidates.size(), 3u);
  EXPECT_TRUE(imp.state().scanned);
  // Neither of these two may enter the selection, so it has to be empty before the one usable
  // candidate is picked.
  imp.toggle_select("/models/old-1b.gguf");
  imp.toggle_select("/models/broken.gguf");
  EXPECT_TRUE(imp.state().selected.empty()) << "imported and rejected files are not selectable";
  imp.toggle_select("/models/double-7b.gguf");
  imp.toggle_delete_source();
  // With deletion of the sources ticked, this asks first: the confirmation opens and no import
  // starts.
  imp.selected_now();
  EXPECT_TRUE(imp.state().move_confirm);
  EXPECT_FALSE(imp.state().busy);
  // Unticking the deletion also withdraws the question, since nothing is left to confirm.
  imp.toggle_delete_source();
  EXPECT_FALSE(imp.state().move_confirm);
}

TEST(DownloadRules, busy_label_prefers_verifying_and_appends_the_destination) {
  i18n::EN = true;
  app::DownloadsState s;
  // The pair holds ready-made texts, the percentage and then the speed. The destination is wrapped
  // in U+2068 and U+2069, which isolate its writing direction so that a right-to-left drive name
  // cannot reorder the label around it.
  s.progress = std::pair{std::string("42"), std::string("3.5")};
  s.dest = "disk";
  EXPECT_EQ(app::downloads::download_busy_label(s),
            "Downloading 42% · 3.5 MB/s → \u2068disk\u2069");
  // The progress is still set here, which shows that verifying takes precedence instead of needing
  // it cleared.
  s.verifying = true;
  EXPECT_EQ(app::downloads::download_busy_label(s), "Verifying… → \u2068disk\u2069");
  i18n::EN = false;
}

}  // namespace
