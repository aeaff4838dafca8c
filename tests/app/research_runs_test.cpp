// The research page's one-shot runs, the decision job and the DNA job against the engine double:
// the exact arguments and input the engine gets, the results and errors the pages keep, stops
// that arrive before the child was adopted, and the job files that must not stay behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/catalog/ops.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/core/tables.h"
#include "app/decision/ops.h"
#include "app/defaults/ops.h"
#include "app/dna/ops.h"
#include "app/downloads/ops.h"
#include "app/research/ops.h"
#include "app/selection/ops.h"
#include "app_env.h"
#include "prefs/config.h"
#include "serve/runners.h"
#include "texts/i18n.h"

namespace research_runs_test {

namespace {

using namespace vestral_desktop;
using app::Desktop;
using app_test::edit;

// An absent message becomes empty text, so comparing a missing error fails with a readable
// difference instead of reading an empty optional.
std::string words(const std::optional<i18n::Message>& m) { return m ? m->to_text() : ""; }

config::Loaded fresh() { return config::Loaded{config::DesktopPrefs{}, config::Source::Absent}; }

// Sets a variable of the test process for one scope. The destructor removes it rather than putting
// an earlier value back, so nesting two of these with the same name would lose the outer value.
// Only the pointer to the name is kept, so the name must outlive the object, as a string literal
// does.
struct Env {
  const char* name;
  Env(const char* n, const std::string& v) : name(n) { serve::engine::set_env_var(n, v); }
  ~Env() { serve::engine::set_env_var(name, std::nullopt); }
};

// Reads the whole log again on each call, which lets a test poll it while a child is still
// writing. Parsing runs with exceptions off: a half-written line gives a discarded value, fails
// the object check and is skipped.
std::vector<nlohmann::json> log_lines() {
  std::vector<nlohmann::json> out;
  std::ifstream in(app_test::double_log());
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object()) out.push_back(std::move(j));
  }
  return out;
}

// Matches a whole argument, not a part of one: "prover" is found in a call with the separate
// argument "prover", but not in one that only has it inside a longer text. A later match replaces
// an earlier one, so the result is the newest call.
std::optional<nlohmann::json> last_call(const std::string& word) {
  std::optional<nlohmann::json> found;
  for (auto& j : log_lines())
    if (j.contains("argv")) {
      for (const auto& a : j["argv"])
        if (a == word) found = j;
    }
  return found;
}

data::CatalogModel model(const std::string& id, const std::string& category) {
  data::CatalogModel m;
  m.id = id;
  m.category = category;
  return m;
}

// Counts the directory's entries without throwing. A directory that cannot be opened also gives 0,
// so a caller that wants to prove "present but empty" must check for the directory separately.
size_t files_in(const std::filesystem::path& dir) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// A new Desktop is built for every test, so no busy flag, result or chosen tab carries over. The
// runs finish in the background, so a test starts one, polls its busy flag and only then reads
// what was stored.
struct Runs : ::testing::Test {
  std::unique_ptr<Desktop> d = std::make_unique<Desktop>(fresh(), false);

  void SetUp() override {
    // The expected texts below are the English ones, so the language has to be fixed before any
    // message is turned into text.
    i18n::EN = true;
    // Without this, last_call could find a command that an earlier test had logged and pass on it.
    app_test::clear_double_log();
    auto& catalog = edit(d->get<app::CatalogOps>());
    catalog.models = {model("sage", "research"), model("prover", "research"),
                      model("oracle", "decision"), model("helix", "life_science")};
    // All four models count as installed, so a run that does not start was refused for its input
    // and not for a missing model.
    catalog.installed_ids = {"sage", "prover", "oracle", "helix"};
    // The proof feature names another model than deep research. The model id in the logged
    // arguments therefore tells which entry a run was resolved from.
    edit(d->get<app::DefaultsOps>()).table =
        data::engine_defaults::EngineDefaults::parse(
            R"({"abilities":[)"
            R"({"ability":"research","slot":"research","run_id":"sage","model_installed":true,"features":[)"
            R"({"feature":"deep_research","slot":"research-deep","run_id":"sage","model_installed":true},)"
            R"({"feature":"prove","slot":"research-prove","run_id":"prover","model_installed":true}]},)"
            R"({"ability":"decision","slot":"decision","run_id":"oracle","model_installed":true},)"
            R"({"ability":"life_science","slot":"life_science","run_id":"helix","model_installed":true}]})")
            .value();
  }
  // Runs before the fixture's members are destroyed, so the Desktop still exists while outstanding
  // work settles. The language goes back only after that, so late messages are still made in
  // English.
  void TearDown() override {
    app_test::settle();
    i18n::EN = false;
  }
  // Goes through the page's input and not straight into the operations' state, so whatever hangs
  // on an edit happens too, such as dropping a decision that was already answered.
  void type(const char* id, const std::string& text) {
    d->input(id)->set_text(QString::fromStdString(text));
  }
};

// ---- Inputs ----

TEST(ResearchInputs, EachGrowsBetweenItsOwnRowCounts) {
  // Equal bounds mean an input that stays at one row; the others start at the first count and stop
  // growing at the second.
  const struct {
    std::string_view id;
    int from, to;
  } want[] = {{"input-research-proof", 4, 14},   {"input-decision-context", 3, 10},
              {"input-decision-question", 1, 1}, {"input-decision-options", 2, 10},
              {"input-dna-seq", 4, 12},          {"input-dna-bases", 1, 1},
              {"input-dna-temperature", 1, 1},   {"input-dna-seed", 1, 1}};
  for (const auto& w : want) {
    const auto rows = app::input_rows();
    const auto row =
        std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.id == w.id; });
    // Stops the test on a missing id, since the lines below read through the iterator.
    ASSERT_NE(row, rows.end()) << w.id;
    EXPECT_EQ(row->lines_from, w.from) << w.id;
    EXPECT_EQ(row->lines_to, w.to) << w.id;
  }
}

// ---- Tab switch ----

TEST_F(Runs, ATabSwitchClosesOnlyAResearchGateWithItsCantRunNotice) {
  using data::domain::Domain;
  auto& ops = d->get<app::ResearchOps>();
  auto& sel = d->get<app::SelectionOps>();
  // The reference stays valid while the state behind it is edited, and each check calls state()
  // again to see the current values.
  const auto& downloads = d->get<app::DownloadsOps>();
  struct Case {
    const char* name;
    Domain awaiting;
    bool closes;
  };
  // Life science and research are both shown on the research page, so a gate waiting for either
  // one closes. Translate belongs to another page, and its gate must survive the switch.
  const Case cases[] = {{"life science", Domain::life_science, true},
                        {"research", Domain::research, true},
                        {"another page", Domain::translate, false}};
  for (const auto& c : cases) {
    // The starting tab is set before the gate and the notice are put in place. In the other order
    // this switch would already clear them, and the one under test would have nothing left to
    // close.
    ops.set_research_tab("life_science");
    edit(sel).gate_awaiting = c.awaiting;
    // The notice names the same model in every case, so the awaited domain alone decides whether
    // it goes away.
    edit(d->get<app::DownloadsOps>()).error =
        std::pair{std::string("helix"), i18n::Message::verbatim("cannot run here")};
    ops.set_research_tab("prove");
    EXPECT_EQ(sel.state().gate_awaiting.has_value(), !c.closes) << c.name;
    EXPECT_EQ(downloads.state().error.has_value(), !c.closes) << c.name;
  }
  // Opening the research page on another tab (a model's landing) is the same switch.
  edit(d->get<app::DnaOps>()).error = i18n::Message::tr("cap.dna.stopped");
  // Replaces the gate that the last case left open, so the landing has a research gate to close.
  // The DNA error set above has to go with it.
  edit(sel).gate_awaiting = Domain::life_science;
  app::selection::Landing landing;
  landing.research_tab = "deep_research";
  sel.open_capability(Domain::research, landing);
  EXPECT_EQ(ops.research_tab(), "deep_research");
  EXPECT_FALSE(d->get<app::DnaOps>().state().error);
  EXPECT_FALSE(sel.state().gate_awaiting);
}

// ---- Code proof and self test ----

TEST_F(Runs, TheSelfTestRunsTheDeepResearchModelAndKeepsItsVerdict) {
  auto& ops = d->get<app::ResearchOps>();
  ops.set_research_tab("prove");  // the self test still tests the deep-research model
  ops.run_research_smoke();
  // The flag is up before the call returns. That makes the wait below meaningful, as it could
  // otherwise succeed before the run had begun.
  EXPECT_TRUE(ops.state().smoke_busy);
  ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().smoke_busy; }));
  const auto call = last_call("bench");
  ASSERT_TRUE(call);
  // The model is "sage" although the proof tab, whose model is "prover", is open.
  EXPECT_EQ((*call)["argv"], nlohmann::json({"--json", "bench", "sage", "--preset", "tools"}));
  // Unlike the decision and DNA jobs further down, this run passes no parent process id to the
  // engine.
  EXPECT_TRUE((*call)["env"]["KELVARN_PARENT_PID"].is_null());
  ASSERT_TRUE(ops.state().smoke_result);
  // The verdict is stored together with the id of the model it was made for, which is what lets
  // the page hide it on a tab with another model.
  EXPECT_EQ(ops.state().smoke_result->first, "sage");
  EXPECT_EQ(app::research::smoke_line(ops.state().smoke_result->second),
            "Works: the model made a tool call (2.0 s)");
  // Shown only while its model is the page's model: the proof tab runs another one.
  EXPECT_EQ(ops.shown_smoke(), nullptr);
  ops.set_research_tab("deep_research");
  EXPECT_NE(ops.shown_smoke(), nullptr);

  // Text after the report, or an engine failure, is the generic failure.
  for (const auto& [name, value] : {std::pair{"ORVALIS_DOUBLE_TRAILER", "{}"},
                                    std::pair{"ORVALIS_DOUBLE_FAIL", "--preset tools"}}) {
    // Lives for one pass of the loop, so the trailing text is switched off again before the engine
    // failure is tried.
    Env env(name, value);
    ops.run_research_smoke();
    ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().smoke_busy; }));
    EXPECT_EQ(ops.state().smoke_result->second, app::research::SmokeVerdict::failed()) << name;
  }
}

// A hung engine leaves neither run busy for good: its stop makes the page idle at once and kills
// the command, the stopped run stores nothing, and the next run stores its own result.
TEST_F(Runs, AHungProofOrSelfTestCanBeStopped) {
  using app::ResearchOps;
  using app::ResearchState;
  auto& ops = d->get<ResearchOps>();
  ops.set_research_tab("prove");
  type("input-research-proof", "theorem t : 1 = 1 := by sorry");
  // Member pointers let one body drive both runs, so the proof and the self test are held to the
  // same stop rules.
  struct Case {
    const char* stalls;  // a word of the run's arguments
    void (ResearchOps::*run)();
    void (ResearchOps::*stop)();
    bool ResearchState::*busy;
    bool (*has_result)(const ResearchState&);
  };
  // Each word occurs in only one of the two commands: "prover" is the proof's model and "tools"
  // the self test's preset. It serves both to stall the double and to find the call in the log.
  const Case cases[] = {
      {"prover", &ResearchOps::run_research_prove, &ResearchOps::stop_research_prove,
       &ResearchState::prove_busy,
       [](const ResearchState& s) { return s.prove_result.has_value(); }},
      {"tools", &ResearchOps::run_research_smoke, &ResearchOps::stop_research_smoke,
       &ResearchState::smoke_busy,
       [](const ResearchState& s) { return s.smoke_result.has_value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stalls);
    // The wait for the command below must not be satisfied by a call logged earlier.
    app_test::clear_double_log();
    {
      // The inner block ends the stall together with the stopped run. The second run of the same
      // case then gets an engine that answers.
      Env stall("ORVALIS_DOUBLE_STALL", c.stalls);
      (ops.*c.run)();
      ASSERT_TRUE(ops.state().*c.busy);
      // Stopping only after the command has logged its arguments makes this a stop of a live
      // child, not of one still waiting to be spawned.
      ASSERT_TRUE(app_test::wait_until([&] { return last_call(c.stalls).has_value(); }));
      (ops.*c.stop)();
      // Checked without waiting: the page becomes idle in the stop call itself and not when the
      // killed command ends.
      EXPECT_FALSE(ops.state().*c.busy);
      // The stopped run's task ends only once its command has been killed.
      ASSERT_TRUE(app_test::wait_until([] { return app::work_pool().activeThreadCount() == 0; }));
      // The result is looked at only after the pool is empty and the rest has settled, so a
      // failure stored late would still be noticed.
      app_test::settle();
      EXPECT_FALSE(c.has_result(ops.state())) << "the stopped run's failure was stored";
    }
    (ops.*c.run)();
    ASSERT_TRUE(app_test::wait_until([&] { return !(ops.state().*c.busy); }));
    // A stop must not block what follows: the same operation starts again and its result is kept.
    EXPECT_TRUE(c.has_result(ops.state()));
  }
}

TEST_F(Runs, TheProofSendsTheTrimmedStatementAsOneArgument) {
  auto& ops = d->get<app::ResearchOps>();
  ops.set_research_tab("prove");
  // Only white space is left of this statement, so trimming makes it empty and the run is refused
  // before the page turns busy.
  type("input-research-proof", "   \n\t ");
  ops.run_research_prove();
  EXPECT_FALSE(ops.state().prove_busy) << "a blank statement runs nothing";

  // A statement the engine would read as an option runs nothing, and the page says why.
  type("input-research-proof", "  -theorem t : 1 = 1 := by sorry \n");
  ops.run_research_prove();
  ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().prove_busy; }));
  // The log was emptied in SetUp and nothing has run since, so a missing entry proves that no
  // command was started.
  EXPECT_FALSE(last_call("prover")) << "the engine was run with it";
  ASSERT_NE(ops.shown_prove(), nullptr);
  EXPECT_EQ(ops.shown_prove()->kind, app::research::ProveOut::Kind::Raw);
  EXPECT_NE(ops.shown_prove()->text.find("-theorem t"), std::string::npos)
      << ops.shown_prove()->text;

  // Dashes inside the statement are harmless; only one at its very start would make the engine
  // take it for an option.
  type("input-research-proof", "  theorem t : -1 = -1 := by sorry \n");
  ops.run_research_prove();
  ASSERT_TRUE(ops.state().prove_busy);
  ops.run_research_prove();  // ignored while busy
  ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().prove_busy; }));
  const auto call = last_call("prover");
  ASSERT_TRUE(call);
  // The statement arrives as a single argument with its inner spaces and without the outer ones.
  // No shell splits or quotes it.
  EXPECT_EQ((*call)["argv"],
            nlohmann::json({"--json", "run", "prover", "theorem t : -1 = -1 := by sorry"}));
  const auto* shown = ops.shown_prove();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->kind, app::research::ProveOut::Kind::Code);
  EXPECT_EQ(shown->text, "theorem t : -1 = -1 := by sorry\n  omega");

  // Both variables last until the test ends. The failing run replaces the proof shown before: the
  // page turns from code to raw text that carries the engine's own error line.
  Env fail("ORVALIS_DOUBLE_FAIL", "prover");
  Env said("ORVALIS_DOUBLE_STDERR", "Error: no proof today");
  ops.run_research_prove();
  ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().prove_busy; }));
  ASSERT_NE(ops.shown_prove(), nullptr);
  EXPECT_EQ(ops.shown_prove()->kind, app::research::ProveOut::Kind::Raw);
  EXPECT_NE(ops.shown_prove()->text.find("no proof today"), std::string::npos);
}

// ---- Decision ----

TEST_F(Runs, ADecisionSendsTheExactRequestAndLeavesNoLogs) {
  auto& ops = d->get<app::DecisionOps>();
  // The spaces around the text are there to be trimmed; the request below carries just "A" as its
  // state.
  type("input-decision-context", " A ");
  type("input-decision-question", "B?");
  // The blank line and the trailing line break add no options. Three line breaks still give two
  // criteria, "x" and "y".
  type("input-decision-options", "x\n\ny\n");
  // Slows the job down so that its running state and file paths can be read before it ends.
  Env pace("ORVALIS_DOUBLE_JOB_PACE_MS", "150");
  ops.start_decision();
  ASSERT_TRUE(ops.state().running);
  ASSERT_TRUE(ops.state().run_files);
  // Copied while the run is alive, because the paths are needed after it has finished to see that
  // the files are gone.
  const auto files = *ops.state().run_files;
  const auto out = files.out;
  EXPECT_EQ(out.filename().string().rfind("orvalis-decision-", 0), 0u);
  EXPECT_TRUE(out.filename().string().ends_with("-1.out.log")) << out;
  ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().running; }));
  const auto call = last_call("--request");
  ASSERT_TRUE(call);
  // The dash tells the engine to read the request from standard input, so the user's text never
  // appears among the arguments.
  EXPECT_EQ((*call)["argv"], nlohmann::json({"--json", "run", "oracle", "--request", "-"}));
  // Compared as text and not as parsed JSON, so the order of the keys and the lack of spaces count
  // too. The options become keys with null values.
  EXPECT_EQ(
      (*call)["stdin"],
      R"({"state":"A","questions":{"q":{"type":"choice","instructions":"B?","criteria":{"x":null,"y":null}}}})");
  // The job passes a parent process id to the engine, which the self test does not.
  EXPECT_FALSE((*call)["env"]["KELVARN_PARENT_PID"].is_null());
  ASSERT_TRUE(ops.state().result) << words(ops.state().error);
  EXPECT_EQ(ops.state().result->choice, "x");
  EXPECT_EQ(ops.state().result->answers.size(), 2u);
  EXPECT_EQ(ops.state().result->confidence, app::decision::ConfidenceLevel::High);
  // Both logs must already be gone when the run stops counting as running; there is no further
  // wait here.
  EXPECT_FALSE(std::filesystem::exists(files.out));
  EXPECT_FALSE(std::filesystem::exists(files.err));

  // Editing an input takes the answer away.
  type("input-decision-question", "C?");
  EXPECT_FALSE(ops.state().result);
}

TEST_F(Runs, ADecisionStoppedBeforeItsChildArrivesStaysStopped) {
  auto& ops = d->get<app::DecisionOps>();
  type("input-decision-options", "x\ny");
  Env pace("ORVALIS_DOUBLE_JOB_PACE_MS", "400");
  ops.start_decision();
  // The paths are taken before the stop, so the test can still look for the files once the run is
  // over.
  const auto files = *ops.state().run_files;
  ops.cancel_decision();  // the spawn is still on the pool
  // The stop takes effect in the call itself, although the process it belongs to may not exist
  // yet.
  EXPECT_FALSE(ops.state().running);
  // The late child went to the reaper: no run holds it, so no watch can report its end.
  ASSERT_TRUE(app_test::wait_quiet());
  // An occupied slot would mean that the late child was adopted by a run that had already been
  // stopped.
  EXPECT_FALSE(ops.slot().occupied());
  // The end of the late child must not replace this text with an engine failure.
  EXPECT_EQ(words(ops.state().error), "Stopped");
  EXPECT_FALSE(ops.state().result);
  // The files have to go although no run was left to clean up when the child arrived.
  EXPECT_FALSE(std::filesystem::exists(files.out));
  EXPECT_FALSE(std::filesystem::exists(files.err));
}

TEST_F(Runs, DecisionInputErrorsAndEngineErrorsShowOnThePage) {
  auto& ops = d->get<app::DecisionOps>();
  // The two lines differ only in their spaces and are equal once trimmed, so they count as
  // duplicates.
  type("input-decision-options", "x\n x ");
  ops.start_decision();
  // Read without a wait, because bad input is refused inside the start call before any job exists.
  EXPECT_EQ(words(ops.state().error), "Two options are the same. Change one and try again.");
  EXPECT_FALSE(ops.state().running);

  type("input-decision-options", "x\ny");
  // The engine's error code is turned into a sentence for the page; the code itself is not shown.
  Env error("ORVALIS_DOUBLE_JOB_ERROR", "input_too_large");
  ops.start_decision();
  ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().running; }));
  EXPECT_EQ(words(ops.state().error),
            "The background or the options are too long. Cut some and try again.");
}

// ---- DNA ----

TEST_F(Runs, ADnaRunWritesTheTypedFastaPrivatelyAndRemovesItsFiles) {
  auto& ops = d->get<app::DnaOps>();
  // The line break is part of the typed text and must reach the file unchanged, as the byte check
  // below shows.
  type("input-dna-seq", "ACGT\nAC");
  Env pace("ORVALIS_DOUBLE_DELAY_MS", "300");
  ops.start_dna();
  ASSERT_TRUE(ops.state().running);
  // Kept for later: the file name is needed for the expected arguments, and the folder for the
  // check that nothing stays behind.
  const auto files = *ops.state().run_files;
  ASSERT_TRUE(files.fasta);
  EXPECT_EQ(files.out.parent_path(), app_test::home() / ".orvalis" / "tmp" / "dna");
  EXPECT_TRUE(files.fasta->filename().string().ends_with("-1.fa")) << *files.fasta;
  ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().running; }));

  nlohmann::json call, fasta;
  // The double logs the file's content and the command's arguments under separate keys. The
  // content has to come from the log, since the file itself is removed by the end of the run.
  for (auto& j : log_lines()) {
    if (j.contains("fasta")) fasta = j;
    // The size is tested before the second argument is read, so shorter commands are passed over.
    if (j.contains("argv") && j["argv"].size() > 3 && j["argv"][1] == "run") call = j;
  }
  // The sequence goes to the engine as a file named after the "@" sign. None of the three number
  // inputs was typed into, so 600, 1 and 0 are the values they start with.
  EXPECT_EQ(call["argv"],
            nlohmann::json({"--json", "run", "helix", "@" + files.fasta->string(), "--max-bases",
                            "600", "--temperature", "1", "--seed", "0"}));
  EXPECT_FALSE(call["env"]["KELVARN_PARENT_PID"].is_null());
  EXPECT_EQ(fasta["fasta_bytes"], "ACGT\nAC");
  struct stat st {};
  // Proves that the folder exists, which the file count alone could not, as it gives 0 for a
  // missing one too. Mode 0700 keeps other users of the machine out of the sequences.
  ASSERT_EQ(::stat(files.out.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(files_in(files.out.parent_path()), 0u) << "no file stays after the run";
  ASSERT_NE(ops.shown_result(), nullptr) << words(ops.state().error);
  // As many bases as the run asked for with its limit of 600.
  EXPECT_EQ(ops.shown_result()->generated.size(), 600u);
}

TEST_F(Runs, APickedFileThatWentIsReportedAndStaysChosen) {
  auto& ops = d->get<app::DnaOps>();
  const auto path = app_test::home() / "seq.fa";
  std::ofstream(path) << ">r\nACGT\n";
  ops.chose_dna_file(path);
  ASSERT_TRUE(ops.state().file);
  // The page shows the bare file name, while the command further down uses the full path.
  EXPECT_EQ(ops.state().file->first, "seq.fa");
  std::filesystem::remove(path);
  // The file is looked at again when the run starts, not only when it is picked, so one removed in
  // between is reported without starting the engine.
  ops.start_dna();
  EXPECT_FALSE(ops.state().running);
  EXPECT_EQ(words(ops.state().error), "Cannot read the selected file.");
  // Because the choice stays, the run below works as soon as the file is back, without picking it
  // again.
  EXPECT_TRUE(ops.state().file);

  // A file that is there is scored as it is, without a FASTA of our own.
  std::ofstream(path) << ">r\nACGT\n";
  ops.set_dna_mode(app::DnaMode::Score);
  ops.start_dna();
  ASSERT_TRUE(ops.state().running);
  // The engine reads the user's file directly, so there is no copy to write or to remove.
  EXPECT_FALSE(ops.state().run_files->fasta);
  ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().running; }));
  const auto call = last_call("--likelihood");
  ASSERT_TRUE(call);
  // Scoring passes its own two options and none of the generation numbers.
  EXPECT_EQ((*call)["argv"], nlohmann::json({"--json", "run", "helix", "@" + path.string(),
                                             "--likelihood", "--summary"}));
  ASSERT_NE(ops.shown_result(), nullptr);
  EXPECT_EQ(ops.shown_result()->lowest.front().pos, 1u);
  EXPECT_TRUE(std::filesystem::exists(path)) << "the user's file is never removed";

  // The byte 0xFF never occurs in valid UTF-8, so this path cannot be turned into text. The file
  // need not exist.
  ops.chose_dna_file(std::filesystem::path("/tmp/bad\xff.fa"));
  // A refused path also drops the file chosen earlier, unlike a file that has gone missing, which
  // stays chosen.
  EXPECT_FALSE(ops.state().file);
  EXPECT_EQ(words(ops.state().error), "The file path is not UTF-8. Rename or move the file.");
}

TEST_F(Runs, ADnaStopBeforeTheChildArrivesReapsItAndKeepsStopped) {
  auto& ops = d->get<app::DnaOps>();
  type("input-dna-seq", "ACGT");
  // The sequence argument begins with "@", so this makes the double hang on it. The child cannot
  // end by itself and has to be killed.
  Env stall("ORVALIS_DOUBLE_STALL", "@");
  ops.start_dna();
  const auto files = *ops.state().run_files;
  // Called straight after the start, before the spawned process has been handed to the run.
  ops.cancel_dna();
  EXPECT_EQ(words(ops.state().error), "Stopped");
  // The late child went to the reaper: no run holds it, so no watch can report its end.
  ASSERT_TRUE(app_test::wait_quiet());
  EXPECT_FALSE(ops.slot().occupied());
  // Checked a second time because the killed child's end comes after the stop and must not
  // overwrite its text.
  EXPECT_EQ(words(ops.state().error), "Stopped");
  EXPECT_FALSE(ops.state().result);
  EXPECT_FALSE(std::filesystem::exists(files.out));
  // A typed sequence has a file of its own, which must go along with the logs even when the run
  // never got its child.
  EXPECT_FALSE(std::filesystem::exists(*files.fasta));
}

TEST_F(Runs, DnaEngineErrorsAndBadNumbersShowTheirTexts) {
  auto& ops = d->get<app::DnaOps>();
  type("input-dna-seq", "ACGT");
  // This equals 600 as a floating-point number, but the field takes whole numbers written in
  // digits, so it is refused before a run starts.
  type("input-dna-bases", "6e2");
  ops.start_dna();
  EXPECT_EQ(words(ops.state().error), "Bases must be a whole number from 1 to 1000000.");
  type("input-dna-bases", "600");
  Env error("ORVALIS_DOUBLE_DNA_ERROR",
            R"({"code":"invalid_sequence","message":"bad","args":{"kind":"empty"}})");
  ops.start_dna();
  ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().running; }));
  // The text follows from the error's code and its kind, here "empty"; the engine's own message
  // "bad" does not reach the page.
  EXPECT_EQ(words(ops.state().error), "No bases received. Enter an A/C/G/T sequence.");
  // The clear forgets result, error and sequence; the numbers stay.
  ops.clear_dna();
  EXPECT_FALSE(ops.state().error);
  EXPECT_TRUE(d->input("input-dna-seq")->text().isEmpty());
  EXPECT_EQ(d->input("input-dna-bases")->text(), "600");
}

}  // namespace

}  // namespace research_runs_test
