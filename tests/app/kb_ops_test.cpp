// The knowledge-base operations against the engine double: list and scope, add, the estimate's
// two routes, an index run followed to its end, a cancel in the middle of one, removal, the
// search with its stop, refusal and error, and the tear-down of a running job.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QThread>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/convo/history.h"
#include "app/core/desktop.h"
#include "app/kb/ops.h"
#include "app_env.h"
#include "prefs/config.h"
#include "serve/runners.h"
#include "support/private_temp.h"

namespace {

using namespace vestral_desktop;
namespace fs = std::filesystem;

// This process's index job files: test processes running side by side share the private folder.
std::vector<fs::path> index_files() {
  std::vector<fs::path> out;
  const auto dir = dessaro_core::private_temp::dir();
  // Without the private folder there can be no job files, so this counts as an empty result and
  // not as a failure.
  if (!dir) return out;
  // The dash and the dot close the process id in on both sides: "-12." matches neither "-123." nor
  // "-112.".
  const std::string own = "-" + std::to_string(::getpid()) + ".";
  for (const auto& e : fs::directory_iterator(*dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("orvalis-kb-index-") && name.find(own) != std::string::npos)
      out.push_back(e.path());
  }
  return out;
}

// Matches from the start of the logged call, so "kb index 1 -y --json" does not count the
// estimate, whose line begins with "--json". A shorter prefix counts more: "kb list" takes in
// whatever arguments follow it.
size_t count_calls(const std::string& prefix) {
  size_t n = 0;
  for (const auto& c : app_test::double_calls())
    if (c.starts_with(prefix)) ++n;
  return n;
}

// Gives each test its own desktop with the knowledge-base operations on it. Tests call kb, which
// answers later, and watch s until the result shows. The engine double is steered through
// environment variables, so these must be set before the call that starts the engine.
struct KbOpsTest : ::testing::Test {
  // Must stay the first member, because d, kb and s are set up from it in order of declaration. It
  // is a pointer so that a test can destroy the desktop early; the three references are dead after
  // that.
  std::unique_ptr<app::Desktop> owned = std::make_unique<app::Desktop>(
      config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
  app::Desktop& d = *owned;
  app::KbOps& kb = d.get<app::KbOps>();
  // A live, read-only view and not a copy: the waits below see changes through it as they happen.
  const app::KbState& s = kb.state();
  fs::path script = app_test::home() / "kb-job-script";

  // Runs once the desktop member already exists. The removed file would carry bases over from an
  // earlier test, and an uncleared log would spoil the exact call counts.
  void SetUp() override {
    fs::remove(app_test::home() / ".orvalis" / "double-kbs.json");
    app_test::clear_double_log();
  }
  void TearDown() override {
    // These variables belong to the process, so a value left set would steer the engine double in
    // the next test too.
    for (const char* v :
         {"ORVALIS_DOUBLE_JOB_SCRIPT", "ORVALIS_DOUBLE_JOB_PACE_MS", "ORVALIS_DOUBLE_JOB_EXIT",
          "ORVALIS_DOUBLE_DELAY_MS", "ORVALIS_DOUBLE_KB_SEARCH", "ORVALIS_DOUBLE_KB_SEARCH_STDERR",
          "ORVALIS_DOUBLE_KB_ADD_REFUSE", "ORVALIS_DOUBLE_FIXTURES"})
      serve::engine::set_env_var(v, std::nullopt);
    // The pointer is empty when the test has already destroyed its desktop.
    if (owned) owned->get<app::KbOps>().tear_down_all();
    app_test::settle();
    // Comes last, after the jobs are torn down and pending work has settled, and catches what a
    // failed test left behind.
    for (const auto& f : index_files()) fs::remove(f);
  }
  // Waits for the applied counter to rise rather than for a change in the list, so a refresh that
  // brings the same list back is noticed as well. A failed ASSERT here returns from this helper
  // alone; the calling test goes on.
  void listed() {
    const auto before = s.kbs_applied;
    kb.refresh_kbs();
    ASSERT_TRUE(app_test::wait_until([&] { return s.kbs_applied > before; }));
  }
  // Prepares the script of the next job, and despite the name also serves fast ones with a pace of
  // 0. Call it before the job starts.
  void slow_job(int pace_ms, const std::string& lines) {
    // The unnamed stream closes at the end of this statement, so the script is fully written
    // before a job can be pointed at it.
    std::ofstream(script, std::ios::trunc) << lines;
    serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_SCRIPT", script.string());
    serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", std::to_string(pace_ms));
  }
};

TEST_F(KbOpsTest, list_chooses_the_first_ready_scope_and_add_extends_it) {
  listed();
  ASSERT_EQ(s.kbs.size(), 1u);
  // No scope was chosen by hand: applying the list picked base 1.
  EXPECT_EQ(s.search_scope, 1);
  // Keeps a settled scope apart from none yet. An empty scope with this flag set means all bases,
  // as the removal test shows.
  EXPECT_TRUE(s.search_scope_set);

  kb.kb_add("/home/u/more docs");
  ASSERT_TRUE(app_test::wait_until([&] { return s.kbs.size() == 2; }));
  EXPECT_EQ(s.kbs[1].folder, "/home/u/more docs");
  EXPECT_FALSE(s.kb_error);
  EXPECT_EQ(count_calls("kb add /home/u/more docs"), 1u);

  serve::engine::set_env_var("ORVALIS_DOUBLE_KB_ADD_REFUSE", "secret");
  // Taken before the refused add, so the later comparison sees just the reads that follow it.
  const auto lists = count_calls("kb list");
  kb.kb_add("/secret");
  ASSERT_TRUE(app_test::wait_until([&] { return s.kb_error.has_value(); }));
  EXPECT_EQ(s.kb_error->to_text(), "folder is not readable: /secret");
  EXPECT_TRUE(app_test::wait_until([&] { return count_calls("kb list") > lists; }))
      << "a refused add still refreshes the list";
}

TEST_F(KbOpsTest, a_list_read_before_a_newer_one_but_answered_after_it_is_dropped) {
  // Each read answers with the list its fixture folder holds when it starts.
  const auto list_in = [](const std::string& name, const std::vector<int64_t>& ids) {
    // Each list gets a folder of its own, so writing the newer one cannot change what the older
    // read finds.
    const fs::path dir = app_test::home() / name;
    fs::create_directories(dir);
    std::ofstream out(dir / "kb-list.json", std::ios::trunc);
    out << R"({"kbs":[)";
    for (size_t i = 0; i < ids.size(); ++i)
      out << (i ? "," : "") << R"({"id":)" << ids[i] << R"(,"folder":"/home/u/kb-)" << ids[i]
          << R"(","status":"ready","embedModel":"embed-small","chunks":1,"interrupted":false})";
    out << "]}";
    return dir.string();
  };
  serve::engine::set_env_var("ORVALIS_DOUBLE_FIXTURES", list_in("older", {1}));
  // Holds back the answer of the first read by 800 ms, long enough for the second to overtake it.
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_MS", "800");
  kb.refresh_kbs();
  // The first read must have started with its own fixture folder and delay before the variables
  // change below; otherwise both reads would answer with the newer list.
  ASSERT_TRUE(app_test::wait_until([&] { return count_calls("kb list") == 1; }));

  serve::engine::set_env_var("ORVALIS_DOUBLE_FIXTURES", list_in("newer", {1, 2}));
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_MS", std::nullopt);
  kb.refresh_kbs();
  ASSERT_TRUE(app_test::wait_until([&] { return s.kbs.size() == 2; }));
  app_test::settle();  // the older read answers now
  // Exactly two reads ran, so the list of two bases wasn't brought back by a third one.
  EXPECT_EQ(count_calls("kb list"), 2u);
  EXPECT_EQ(s.kbs.size(), 2u) << "the older list does not replace the newer one";
}

TEST_F(KbOpsTest, ready_base_without_warning_indexes_at_once_with_live_progress_and_no_files_left) {
  listed();
  // The repeated 3 of 4 lines carry no news; they keep the job alive at 400 ms a line, so the
  // waits below can catch it while it runs.
  slow_job(400,
           "{\"type\":\"progress\",\"files_done\":1,\"files_total\":4}\n"
           "{\"type\":\"progress\",\"files_done\":2,\"files_total\":4,\"eta_seconds\":9}\n"
           "{\"type\":\"progress\",\"files_done\":3,\"files_total\":4}\n"
           "{\"type\":\"progress\",\"files_done\":3,\"files_total\":4}\n"
           "{\"type\":\"progress\",\"files_done\":3,\"files_total\":4}\n"
           "{\"type\":\"progress\",\"files_done\":3,\"files_total\":4}\n"
           "{\"type\":\"result\",\"chunks\":12}\n");
  kb.kb_start_index(1);
  // Set before the call returns, which is what lets the second start on the next line be turned
  // away.
  EXPECT_TRUE(s.kb_estimating);
  kb.kb_start_index(1);  // ignored while estimating
  ASSERT_TRUE(app_test::wait_until([&] { return s.kb_indexing.has_value(); }));
  EXPECT_FALSE(s.kb_estimate) << "no banner for a ready base without warning";
  ASSERT_TRUE(app_test::wait_until([&] { return s.kb_index_progress.has_value(); }));
  // A lower bound, since the wait may first notice a later line than "files_done":1.
  EXPECT_GE(s.kb_index_progress->files_done, 1u);
  // A running job owns two files in the private folder, and both must be gone once it ends.
  EXPECT_EQ(index_files().size(), 2u);
  ASSERT_TRUE(app_test::wait_until([&] { return !s.kb_indexing; }));
  EXPECT_FALSE(s.kb_error);
  EXPECT_FALSE(s.kb_index_log);
  EXPECT_TRUE(index_files().empty());
  // One estimate for two starts proves that the second was ignored.
  EXPECT_EQ(count_calls("--json kb index 1 --estimate"), 1u);
  EXPECT_EQ(count_calls("kb index 1 -y --json"), 1u);
}

TEST_F(KbOpsTest, failed_run_shows_the_log_message_or_failed) {
  listed();
  slow_job(0, "!err Error: disk full\n");
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_EXIT", "1");
  // Goes straight to the run, with no estimate before it.
  kb.kb_do_index(1);
  // Works because kb_indexing is set before kb_do_index returns; if it were set later, this wait
  // could pass before the run began.
  ASSERT_TRUE(app_test::wait_until([&] { return !s.kb_indexing; }));
  ASSERT_TRUE(s.kb_error);
  EXPECT_EQ(s.kb_error->to_text(), "disk full");

  // The exit code stays 1 but the log is empty, so the general message has to stand in. It also
  // has to replace "disk full" from the first run.
  slow_job(0, "");
  kb.kb_do_index(1);
  ASSERT_TRUE(app_test::wait_until([&] { return !s.kb_indexing; }));
  ASSERT_TRUE(s.kb_error);
  EXPECT_EQ(*s.kb_error, i18n::Message::tr("kb.status.failed"));
  EXPECT_TRUE(index_files().empty());
}

TEST_F(KbOpsTest, a_job_file_that_cannot_be_made_says_so_and_starts_nothing) {
  listed();
  // The private temporary folder's place holds a file: no job file can be made there.
  const fs::path tmp = app_test::home() / "tmp-blocked";
  fs::create_directories(tmp);
  std::ofstream(tmp / ("orvalis-" + std::to_string(::geteuid()))) << "not a folder";
  const char* was = std::getenv("TMPDIR");
  // Copies the value, because the pointer from getenv may no longer hold once the variable is
  // changed.
  const std::optional<std::string> old_tmp = was ? std::optional<std::string>(was) : std::nullopt;
  serve::engine::set_env_var("TMPDIR", tmp.string());
  kb.kb_do_index(1);
  ASSERT_TRUE(app_test::wait_until([&] { return !s.kb_indexing && s.kb_error.has_value(); }));
  // TearDown doesn't touch TMPDIR, so the test puts it back itself.
  serve::engine::set_env_var("TMPDIR", old_tmp);
  EXPECT_EQ(s.kb_error->key(), "kb.err.job_file");
  EXPECT_EQ(count_calls("kb index 1 -y --json"), 0u) << "no job without its files";
}

TEST_F(KbOpsTest, warned_estimate_waits_for_confirmation_and_blocks_other_starts) {
  const fs::path fixtures = app_test::home() / "kb-fixtures";
  fs::create_directories(fixtures);
  // The "warn" flag is what sends the start down the route that asks first; the ready base in the
  // earlier test had none and ran at once.
  std::ofstream(fixtures / "kb-estimate.json", std::ios::trunc)
      << R"({"estimates": [{"est_chunks": 9000, "est_seconds": 5400, "warn": true}]})";
  serve::engine::set_env_var("ORVALIS_DOUBLE_FIXTURES", fixtures.string());
  listed();
  kb.kb_start_index(1);
  ASSERT_TRUE(app_test::wait_until([&] { return s.kb_estimate.has_value(); }));
  EXPECT_EQ(s.kb_estimate->estimate, (serve::engine::kb::KbEstimate{9000, 5400, true}));
  EXPECT_FALSE(s.kb_indexing);
  kb.kb_start_index(1);
  // Gives a wrongly started second estimate time to show up in the log before the count.
  app_test::settle();
  EXPECT_EQ(count_calls("--json kb index 1 --estimate"), 1u) << "a pending estimate blocks";
  // The script has to be in place before the confirmation, which starts the job at once.
  slow_job(0, "{\"type\":\"result\"}\n");
  kb.kb_confirm_index();
  // Confirming uses up the pending estimate and sets the running base in the same call, so neither
  // check waits.
  EXPECT_FALSE(s.kb_estimate);
  EXPECT_EQ(s.kb_indexing, 1);
  ASSERT_TRUE(app_test::wait_until([&] { return !s.kb_indexing; }));
}

TEST_F(KbOpsTest, cancel_mid_run_changes_nothing_later_and_leaves_no_files) {
  listed();
  // At 1500 ms a line the job is still far from its result when the cancel arrives.
  slow_job(1500,
           "{\"type\":\"progress\",\"files_done\":1,\"files_total\":4}\n"
           "{\"type\":\"progress\",\"files_done\":2,\"files_total\":4}\n"
           "{\"type\":\"progress\",\"files_done\":3,\"files_total\":4}\n"
           "{\"type\":\"result\"}\n");
  kb.kb_do_index(1);
  ASSERT_TRUE(app_test::wait_until([&] { return s.kb_index_log.has_value(); }));
  kb.kb_cancel_index();
  // A cancel has two stages: the run stops counting as indexing at once, while kb_cancelling holds
  // until the job is gone and blocks new starts in between.
  EXPECT_FALSE(s.kb_indexing);
  EXPECT_TRUE(s.kb_cancelling);
  kb.kb_start_index(1);  // refused while cancelling
  EXPECT_FALSE(s.kb_estimating);
  ASSERT_TRUE(app_test::wait_until([&] { return !s.kb_cancelling; }));
  // The files are already gone when kb_cancelling clears, so a start allowed from then on meets no
  // leftovers.
  EXPECT_TRUE(index_files().empty());
  // Taken after the cancel has finished, so a late read that slipped through would show as a
  // difference.
  const auto progress = s.kb_index_progress;
  const auto chunks = s.kb_index_chunks;
  // A progress read the cancel overtook lands and is dropped.
  ASSERT_TRUE(app_test::wait_quiet());
  EXPECT_FALSE(s.kb_indexing);
  EXPECT_FALSE(s.kb_error);
  EXPECT_EQ(s.kb_index_progress, progress);
  EXPECT_EQ(s.kb_index_chunks, chunks);
  EXPECT_TRUE(index_files().empty());
}

TEST_F(KbOpsTest, tear_down_kills_the_job_and_removes_its_files) {
  listed();
  // The empty objects just keep the job busy; the test needs it to be running when the tear-down
  // comes.
  slow_job(1500, "{\"type\":\"progress\",\"files_done\":1,\"files_total\":4}\n{}\n{}\n{}\n");
  kb.kb_do_index(1);
  ASSERT_TRUE(app_test::wait_until([&] { return s.kb_index_log.has_value(); }));
  EXPECT_EQ(index_files().size(), 2u);
  // Checked on the next line without a wait: tear_down_all must have removed the files by the time
  // it returns.
  owned->get<app::KbOps>().tear_down_all();
  EXPECT_TRUE(index_files().empty());
  // From here on d, kb and s refer to a dead object and must not be used. Settling afterwards lets
  // late work arrive with the desktop already gone.
  owned.reset();
  app_test::settle();
}

TEST_F(KbOpsTest, remove_clears_results_drops_a_running_search_and_resets_the_scope) {
  listed();
  ASSERT_EQ(s.search_scope, 1);
  // Written straight into the state to stand for a search under way, so no engine call is involved
  // and no reply will clear the busy flag; the removal has to do it.
  app_test::edit(kb).search_query = "old";
  app_test::edit(kb).search_hits = {{.file = "/a"}};
  app_test::edit(kb).search_busy = true;
  const auto gen = s.search_gen;
  kb.kb_remove(1);
  ASSERT_TRUE(app_test::wait_until([&] { return s.kbs.empty(); }));
  EXPECT_FALSE(s.search_busy) << "the dropped search no longer holds the page busy";
  EXPECT_TRUE(s.search_hits.empty());
  EXPECT_TRUE(s.search_query.empty());
  // A higher number lets a late reply to the dropped search be told from a current one.
  EXPECT_GT(s.search_gen, gen);
  EXPECT_FALSE(s.search_scope) << "the removed base's scope falls back to all";
  EXPECT_TRUE(s.search_scope_set);
}

TEST_F(KbOpsTest, stop_then_new_search_keeps_and_records_only_the_newest) {
  listed();
  // Other tests may have saved searches too, so the test compares with this count and not with a
  // fixed number.
  const auto before = history::list({"search"}, 50).sessions.size();
  // Delays the first search alone; the variable is cleared before the second, which therefore
  // answers first.
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_MS", "1500");
  d.input("input-search")->set_text(" first query ");
  kb.do_search();
  EXPECT_TRUE(s.search_busy);
  // The typed blanks are kept in the query, both in the state and in the call.
  EXPECT_EQ(s.search_query, " first query ");
  kb.stop_search();
  EXPECT_FALSE(s.search_busy);
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_MS", std::nullopt);
  d.input("input-search")->set_text("second");
  kb.do_search();
  ASSERT_TRUE(app_test::wait_until([&] { return !s.search_busy; }));
  EXPECT_EQ(s.search_query, "second");
  ASSERT_EQ(s.search_hits.size(), 1u);
  EXPECT_EQ(s.search_hits[0].file, "/home/u/notes/a.md");
  // The first reply lands later and changes nothing.
  ASSERT_TRUE(app_test::wait_quiet());
  // The history entry may be written after the hits appear, so it gets a wait of its own; the
  // count below then rules out a second entry.
  ASSERT_TRUE(app_test::wait_until(
      [&] { return history::list({"search"}, 50).sessions.size() == before + 1; }));
  EXPECT_EQ(s.search_query, "second");
  const auto sessions = history::list({"search"}, 50).sessions;
  EXPECT_EQ(sessions.size(), before + 1);
  EXPECT_EQ(sessions.front().title, "second");
  // The two blanks before "first" are the separator and the one typed. The call also proves that
  // the stopped search really ran, limited to base 1.
  EXPECT_EQ(count_calls("--json kb search  first query  -k 8 --kb 1"), 1u);
}

TEST_F(KbOpsTest, refusal_and_errors_of_the_search) {
  listed();
  // An empty scope searches all bases, so the calls below carry no --kb.
  kb.set_scope(std::nullopt);
  const auto before = history::list({"search"}, 50).sessions.size();
  serve::engine::set_env_var("ORVALIS_DOUBLE_KB_SEARCH", "updating");
  // A query the engine would read as an option is refused with the reason, and runs nothing.
  d.input("input-search")->set_text("-k query");
  kb.do_search();
  ASSERT_TRUE(app_test::wait_until([&] { return !s.search_busy; }));
  ASSERT_TRUE(s.search_error);
  EXPECT_EQ(s.search_error->key(), "serve.err.option_value");
  EXPECT_EQ(count_calls("--json kb search -k query -k 8"), 0u);
  // Here "-k 3" stands inside the text and not at its start, so the query is let through; the
  // search's own "-k 8" follows it.
  d.input("input-search")->set_text("query -k 3");
  kb.do_search();
  ASSERT_TRUE(app_test::wait_until([&] { return !s.search_busy; }));
  // An index that is being updated is reported as its own state and not as an error.
  EXPECT_TRUE(s.search_updating);
  EXPECT_FALSE(s.search_error);
  EXPECT_EQ(count_calls("--json kb search query -k 3 -k 8"), 1u) << "no --kb for all";

  serve::engine::set_env_var("ORVALIS_DOUBLE_KB_SEARCH", std::nullopt);
  serve::engine::set_env_var("ORVALIS_DOUBLE_KB_SEARCH_STDERR", "Error: index broken\nsee log\n");
  // Repeats the query still in the input. The new outcome must clear the updating state left by
  // the last one.
  kb.do_search();
  ASSERT_TRUE(app_test::wait_until([&] { return !s.search_busy; }));
  EXPECT_FALSE(s.search_updating);
  ASSERT_TRUE(s.search_error);
  // Loses the "Error: " mark but keeps the second line, so the whole message is shown.
  EXPECT_EQ(s.search_error->to_text(), "index broken\nsee log");
  app_test::settle();
  // Neither the refused search, the one met by an update nor the failed one is recorded.
  EXPECT_EQ(history::list({"search"}, 50).sessions.size(), before);

  // Blank queries do nothing at all.
  d.input("input-search")->set_text("   ");
  const auto rev = kb.revision();
  kb.do_search();
  // An unchanged revision shows that the blank query left the state alone, not even setting and
  // clearing the busy flag.
  EXPECT_EQ(kb.revision(), rev);
}

}  // namespace
