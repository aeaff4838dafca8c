// The batch transcription panel's rules (layout, status line, row texts, drops, the stop counter)
// and whole batches against the engine double: progress to the summary, a failing engine, a stop
// answered by the engine, and a stubborn engine killed on the eleventh stop tick.
#include <gtest/gtest.h>

#include <fstream>

#include "app/asr/ops.h"
#include "app/asr_batch/ops.h"
#include "app/asr_batch/rules.h"
#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app_env.h"
#include "prefs/config.h"
#include "serve/runners.h"
#include "texts/i18n.h"

namespace {

using namespace vestral_desktop;
using app::AsrBatchOps;
using app::AsrBatchState;
namespace rules = app::asr_batch;
namespace ev = serve::batch_events;

// Takes both parts by value and moves them in, so a case can write any row state inline and build
// a view by hand, with no engine run behind it.
ev::Row row(std::string input, ev::RowState st) { return {std::move(input), std::move(st)}; }

}  // namespace

// The layout checks change one state step by step, so each depends on the fields left from the
// step before. The launch error is reset before `out` is set, which shows that either alone gives
// the finished panel; `running` is then set with `out` still there, which shows that it wins.
TEST(AsrBatchRules, layout_and_status_line) {
  i18n::EN = true;
  AsrBatchState s;
  EXPECT_EQ(rules::layout(s), rules::Layout::Plain);
  s.launch_error = i18n::Message::verbatim("no folder");
  EXPECT_EQ(rules::layout(s), rules::Layout::PanelDone);
  s.launch_error.reset();
  s.out = "/o";
  EXPECT_EQ(rules::layout(s), rules::Layout::PanelDone);
  s.running = true;
  EXPECT_EQ(rules::layout(s), rules::Layout::PanelRunning);

  struct Case {
    const char* name;
    bool running, stopping;
    ev::BatchView view;
    std::string want;
  };
  // These rows come without a total, so the line can only count them as started. `progress` keeps
  // the same two rows and adds counters, and its "2 of 5" comes from `done` and `progress_total`,
  // not from the rows.
  ev::BatchView rows2;
  rows2.rows = {row("a", ev::Running{}), row("b", ev::Running{})};
  ev::BatchView progress = rows2;
  progress.progress_total = 5;
  progress.done = 2;
  ev::BatchView stopped_plain;
  stopped_plain.stopped = true;
  ev::BatchView stopped_progress = progress;
  stopped_progress.stopped = true;
  ev::BatchView summary;
  // The fields are positional: of 10 files, 6 ok and 1 partial are shown together as 7 done, then
  // 2 without speech and 1 failed, which adds up to the 10.
  summary.summary = ev::BatchSummary{10, 6, 1, 2, 1, 0, 0};
  ev::BatchView summary_stopped = summary;
  // A stop can be known from the summary alone: `view.stopped` is not touched here, yet a count of
  // 1 must bring the "Stopped." prefix.
  summary_stopped.summary->stopped = 1;
  const std::vector<Case> cases = {
      {"launching", true, false, {}, "Getting ready…"},
      {"rows, no progress", true, false, rows2, "Transcribing — 2 started"},
      {"progress", true, false, progress, "2 of 5 done"},
      {"stopping wins", true, true, progress, "Stopping — files in progress will stop…"},
      {"stopped, no total", false, false, stopped_plain,
       "Stopped. Finished files are kept; run the same batch again to continue."},
      {"stopped with progress", false, false, stopped_progress, "Stopped. 2 of 5 done"},
      {"summary: ok counts partial", false, false, summary,
       "10 files: 7 done · 2 without speech · 1 failed · 0 already done"},
      {"summary after a stop", false, false, summary_stopped,
       "Stopped. 10 files: 7 done · 2 without speech · 1 failed · 0 already done"},
      {"running with a summary still shows progress", true, false, summary, "Getting ready…"},
      // Ended without a summary: nothing is getting ready or being transcribed any more.
      {"launch failed", false, false, {}, ""},
      {"ended with rows, no summary", false, false, rows2, ""},
      {"ended with progress, no summary", false, false, progress, "2 of 5 done"},
  };
  // A fresh state for each case keeps flags and views of the one before from leaking into its
  // line.
  for (const auto& c : cases) {
    AsrBatchState st;
    st.running = c.running;
    st.stopping = c.stopping;
    st.view = c.view;
    EXPECT_EQ(rules::status_line(st), c.want) << c.name;
  }
  // The language is a process-wide switch read when the text is made, so the same summary now
  // gives Chinese. `rfind` with position 0 matches only at the start, so 0 means that the line
  // begins with this prefix.
  i18n::EN = false;
  AsrBatchState zh;
  zh.view = summary_stopped;
  EXPECT_EQ(rules::status_line(zh).rfind("已停止。共 10 件", 0), 0u) << rules::status_line(zh);
  i18n::EN = true;
}

TEST(AsrBatchRules, row_texts_and_tones) {
  i18n::EN = true;
  struct Case {
    ev::Row row;
    std::string name, status;
    rules::Tone tone;
  };
  // In `Running{3, 1}` the total comes first, hence "1 / 3 parts". A failure code is matched by
  // exact case: "not_found" gives its own text even with a message present, while "NOT_FOUND"
  // falls back to the engine's message, and an unknown code without a message to the general line.
  // The name is the last path component, or the whole input when there is none, as for "/"; a byte
  // that is not UTF-8 becomes U+FFFD.
  const std::vector<Case> cases = {
      {row("/a/b/talk.wav", ev::Running{3, 1}), "talk.wav", "Transcribing (1 / 3 parts)",
       rules::Tone::Running},
      {row("talk.wav", ev::Running{}), "talk.wav", "Transcribing", rules::Tone::Running},
      {row("x", ev::Done{std::nullopt, true}), "x", "Done, some parts failed", rules::Tone::Other},
      {row("x", ev::Done{"o", false}), "x", "Done", rules::Tone::Other},
      {row("x", ev::NoOutput{}), "x", "No speech", rules::Tone::Other},
      {row("x", ev::Resumed{}), "x", "No speech last time, skipped", rules::Tone::Other},
      {row("x", ev::Resumed{"o"}), "x", "Already done, skipped", rules::Tone::Other},
      {row("x", ev::Failed{"not_found", "m"}), "x", "File not found", rules::Tone::Failed},
      {row("x", ev::Failed{"transient", ""}), "x",
       "The engine didn't respond; run the batch again to retry", rules::Tone::Failed},
      {row("x", ev::Failed{"NOT_FOUND", "engine says"}), "x", "engine says", rules::Tone::Failed},
      {row("x", ev::Failed{"odd", ""}), "x", "The batch couldn't finish", rules::Tone::Failed},
      {row("x", ev::NotRun{}), "x", "Not started (stopped)", rules::Tone::Other},
      {row("x", ev::Cut{}), "x", "Stopped midway; will redo next time", rules::Tone::Other},
      {row("/", ev::NoOutput{}), "/", "No speech", rules::Tone::Other},
      {row("/a/\xff.wav", ev::NoOutput{}), "\xEF\xBF\xBD.wav", "No speech", rules::Tone::Other},
  };
  for (const auto& c : cases) {
    const auto t = rules::row_text(c.row);
    EXPECT_EQ(t.name, c.name) << c.row.input;
    EXPECT_EQ(t.status, c.status) << c.row.input;
    EXPECT_EQ(t.tone, c.tone) << c.row.input;
  }
}

TEST(AsrBatchRules, drops_and_stop_counter) {
  using P = std::vector<std::filesystem::path>;
  // The folder check is passed in, so these paths need not exist: here a path without an extension
  // counts as a folder.
  const auto is_dir = [](const std::filesystem::path& p) { return p.extension().empty(); };
  EXPECT_EQ(rules::drop_action(P{}, is_dir), rules::DropAction::Nothing);
  EXPECT_EQ(rules::drop_action(P{"/a/folder"}, is_dir), rules::DropAction::Batch);
  EXPECT_EQ(rules::drop_action(P{"/a/talk.wav"}, is_dir), rules::DropAction::SingleFile);
  EXPECT_EQ(rules::drop_action(P{"/a/1.wav", "/a/2.wav"}, is_dir), rules::DropAction::Batch);

  // The count goes up by one per tick that sees the stop, so the loop ends at 10, which is still
  // below the limit. The check for the eleventh tick uses a returned 11 and leaves `count` at 10,
  // so the last line shows a real reset to 0.
  uint32_t count = 0;
  for (int i = 0; i < 10; ++i) count = rules::next_stop_count(count, true);
  EXPECT_FALSE(rules::force_kill(count)) << "ten stop ticks are not enough";
  EXPECT_TRUE(rules::force_kill(rules::next_stop_count(count, true))) << "the eleventh kills";
  EXPECT_EQ(rules::next_stop_count(count, false), 0u);
}

namespace {

struct AsrBatchRun : ::testing::Test {
  std::unique_ptr<app::Desktop> d = std::make_unique<app::Desktop>(
      config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
  // Bound through `d`, so it must be declared after it, and it must not be used once `TearDown`
  // has reset `d`.
  AsrBatchOps& ops = d->get<AsrBatchOps>();

  // Puts one installed speech model straight into the catalog state, which gives a batch a model
  // to run; its id is what the argv check expects. The log is cleared last, so `batch_argv` sees
  // only calls made from here on.
  void SetUp() override {
    i18n::EN = true;
    data::CatalogModel m;
    m.id = "asr-x";
    m.category = "asr";
    auto& catalog = app_test::edit(d->get<app::CatalogOps>());
    catalog.installed_ids = {m.id};
    catalog.models = {m};
    app_test::clear_double_log();
  }
  // The Desktop goes first, then `settle` lets leftover tasks and queued events run while the
  // double's variables still stand. They belong to the whole process and the listener in
  // app_main.cpp does not unset them, so one left behind would change the next case's engine.
  void TearDown() override {
    d.reset();
    app_test::settle();
    for (const char* v : {"ORVALIS_DOUBLE_JOB_SCRIPT", "ORVALIS_DOUBLE_JOB_PACE_MS",
                          "ORVALIS_DOUBLE_JOB_EXIT", "ORVALIS_DOUBLE_BATCH_IGNORE_TERM"})
      serve::engine::set_env_var(v, std::nullopt);
  }
  // Creates the file or overwrites one of the same name, so cases can share names; the whole home
  // is removed at the end of the run.
  std::filesystem::path file(const std::string& name) {
    const auto p = app_test::home() / name;
    std::ofstream(p) << "x";
    return p;
  }
  // False means that the time limit passed with the batch still running, so callers assert on it
  // before they read the final state.
  bool wait_done() {
    return app_test::wait_until([&] { return !ops.state().running; });
  }
  // Gives the first logged batch call as one space-joined string, or nothing; later batch calls
  // are not looked at.
  std::vector<std::string> batch_argv() {
    for (const auto& call : app_test::double_calls())
      if (call.rfind("--json batch", 0) == 0) return {call};
    return {};
  }
};

}  // namespace

TEST_F(AsrBatchRun, progress_to_summary_and_argv) {
  // The pause slows the double down, so that the state between the first row and the end can be
  // observed.
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", "150");
  const auto a = file("a.wav");
  const auto b = file("b.wav");
  ops.start({a, b});
  // No events have been processed since `start`, so this is the state it sets by itself: running,
  // with no rows yet.
  EXPECT_TRUE(ops.state().running);
  EXPECT_EQ(rules::status_line(ops.state()), "Getting ready…");
  ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().view.rows.empty(); }));
  EXPECT_TRUE(ops.state().running);
  EXPECT_TRUE(ops.state().out);
  ASSERT_TRUE(wait_done());
  const auto& s = ops.state();
  ASSERT_TRUE(s.view.summary);
  EXPECT_EQ(s.view.summary->ok, 2u);
  EXPECT_EQ(s.view.rows.size(), 2u);
  EXPECT_FALSE(s.launch_error);
  const auto argv = batch_argv();
  ASSERT_EQ(argv.size(), 1u);
  // The output folder is taken from the state, which ties the path the panel shows to the one the
  // engine was given.
  EXPECT_EQ(argv[0], "--json batch asr-x " + a.string() + " " + b.string() + " -o " +
                         s.out->string() + " --progress ndjson");
  EXPECT_FALSE(ops.slot().occupied());

  ops.start({});  // nothing
  EXPECT_FALSE(ops.state().running);
  ops.close();
  EXPECT_EQ(rules::layout(ops.state()), rules::Layout::Plain);
}

TEST_F(AsrBatchRun, failing_engine_gives_its_last_line_or_the_fallback) {
  struct Case {
    std::string script;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"!err Error: model file is damaged\n", "model file is damaged"},
      {"", "The batch couldn't finish"},
  };
  for (const auto& c : cases) {
    const auto script = app_test::home() / "batch-script.txt";
    // The case with no error text still gets a script line, and the panel must then show the
    // general failure text. Opening the stream truncates the file, so nothing of the first case's
    // script remains.
    std::ofstream(script) << (c.script.empty() ? "!half \n" : c.script);
    serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_SCRIPT", script.string());
    serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_EXIT", "1");
    ops.start({file("a.wav")});
    ASSERT_TRUE(wait_done());
    EXPECT_EQ(rules::error_text(ops.state()), c.want);
    EXPECT_EQ(rules::layout(ops.state()), rules::Layout::PanelDone);
    // Closing clears the finished panel before the next case starts its own batch.
    ops.close();
  }
}

TEST_F(AsrBatchRun, stop_answered_by_the_engine) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", "400");
  ops.start({file("a.wav"), file("b.wav"), file("c.wav")});
  ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().view.rows.empty(); }));
  ops.stop();
  ops.stop();  // a second press sends nothing more
  // Checked before any event is processed: `stopping` is set by the press itself, not by the
  // engine's answer.
  EXPECT_TRUE(ops.state().stopping);
  EXPECT_EQ(rules::status_line(ops.state()), "Stopping — files in progress will stop…");
  ASSERT_TRUE(wait_done());
  const auto& s = ops.state();
  EXPECT_TRUE(s.view.stopped);
  EXPECT_FALSE(s.stopping);
  EXPECT_FALSE(s.launch_error) << "a stopped batch is no failure";
  // How far each file got depends on timing, so the check asks for at least one cut row instead of
  // naming which.
  bool cut = false;
  for (const auto& r : s.view.rows) cut = cut || std::holds_alternative<ev::Cut>(r.state);
  EXPECT_TRUE(cut) << "the running row became Cut";
}

TEST_F(AsrBatchRun, stubborn_engine_is_killed_on_the_eleventh_stop_tick) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_BATCH_IGNORE_TERM", "1");
  const auto script = app_test::home() / "batch-script.txt";
  // The script reports a start and then only sleeps. No event ever finishes the row, so its final
  // Cut state has to come from the client.
  std::ofstream(script) << R"({"type":"started","input":"a.wav"})"
                        << "\n!sleep 120000\n";
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_SCRIPT", script.string());
  ops.start({file("a.wav")});
  ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().view.rows.empty(); }));
  ops.stop();
  // The signal is ignored: through the tenth tick that sees the stop the engine still runs.
  bool gone_early = false;
  // The condition runs once per round and also records whether the engine vanished at a count of
  // 10 or less. It also ends when the batch stops running, so an early end fails at the next check
  // and not after the full time limit.
  ASSERT_TRUE(app_test::wait_until([&] {
    if (ops.stop_ticks() <= 10 && (!ops.slot().occupied() || !ops.state().running))
      gone_early = true;
    return ops.stop_ticks() >= 10 || !ops.state().running;
  }));
  EXPECT_FALSE(gone_early) << "the engine ended before the eleventh stop tick";
  ASSERT_TRUE(wait_done());
  // The count stays readable after the end, and exactly 11 matches `force_kill`, which is false at
  // 10 and true at 11.
  EXPECT_EQ(ops.stop_ticks(), 11u) << "killed on the eleventh tick";
  const auto& s = ops.state();
  EXPECT_TRUE(s.view.stopped);
  ASSERT_EQ(s.view.rows.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ev::Cut>(s.view.rows[0].state));
  EXPECT_EQ(rules::row_text(s.view.rows[0]).status, "Stopped midway; will redo next time");
  EXPECT_FALSE(s.launch_error);
  EXPECT_FALSE(ops.slot().occupied());
}

TEST_F(AsrBatchRun, drops_route_to_a_batch_or_the_single_file_run) {
  auto& asr = d->get<app::AsrOps>();
  // A finished batch is shown: one file closes it and goes to the single-file transcription.
  app_test::edit(ops).out = app_test::home() / "out";
  // `out` alone is enough for the finished panel, so no batch has to run first. The return to the
  // plain layout then shows that the drop closed it.
  ops.drop({file("talk.wav")});
  EXPECT_EQ(rules::layout(ops.state()), rules::Layout::Plain);
  EXPECT_TRUE(asr.state().busy);
  // Ends the single-file run before the next part, where `busy` must be false to show that the
  // refused drop started nothing.
  asr.stop();
  app_test::settle();

  // One folder starts a batch; while it runs, a dropped file changes nothing and the single-file
  // run refuses.
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", "300");
  const auto folder = app_test::home() / "drop-folder";
  std::filesystem::create_directories(folder);
  ops.drop({folder});
  ASSERT_TRUE(ops.state().running);
  // `gen` goes up by one with each batch started, so an unchanged value proves that a drop began
  // no new one, even if `running` looks the same.
  const uint64_t gen = ops.state().gen;
  ops.drop({file("other.wav")});
  EXPECT_TRUE(ops.state().running);
  EXPECT_EQ(ops.state().gen, gen);
  EXPECT_FALSE(asr.state().busy);
  ASSERT_TRUE(wait_done());

  // Two files start a new batch of two.
  ops.drop({file("1.wav"), file("2.wav")});
  EXPECT_EQ(ops.state().gen, gen + 1);
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(ops.state().view.rows.size(), 2u);
  ops.drop({});
  EXPECT_EQ(ops.state().gen, gen + 1);
}
