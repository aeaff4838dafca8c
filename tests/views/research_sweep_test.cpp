// The research, decision and life-science pages with what the engine really answers: option
// labels, sequence names and theorem statements long enough to wrap in both scripts, and each key
// of the self test's report, the proof, the decision reply and the DNA run's result left out in
// turn or set to its ends. The run buttons come back, no busy text outlives its reply, and every
// state fits the window.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/decision/ops.h"
#include "app/defaults/ops.h"
#include "app/dna/ops.h"
#include "app/research/ops.h"
#include "app/settings/ops.h"
#include "data/engine_defaults.h"
#include "fit_probe.h"
#include "serve/runners.h"
#include "state_access.h"
#include "sweep.h"
#include "sweep_states.h"
#include "texts/i18n.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;

data::CatalogModel research_model(const std::string& id, const std::string& category) {
  data::CatalogModel m;
  m.id = id;
  m.category = category;
  return m;
}

struct ResearchSweep : views_test::WindowTest {
  ResearchSweep() : WindowTest("research-sweep", 50, 0) {}
  bool was_en = i18n::EN.load();
  std::filesystem::path home = std::getenv("HOME");

  void SetUp() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    show_window(1280, 860);
    auto& c = app_test::edit(d.get<app::CatalogOps>());
    c.models = {research_model("sage", "research"), research_model("prover", "research"),
                research_model("oracle", "decision"), research_model("helix", "life_science")};
    c.installed_ids = {"sage", "prover", "oracle", "helix"};
    app_test::edit(d.get<app::DefaultsOps>()).table =
        data::engine_defaults::EngineDefaults::parse(
            R"({"abilities":[)"
            R"({"ability":"research","slot":"research","run_id":"sage","model_installed":true,"features":[)"
            R"({"feature":"deep_research","slot":"research-deep","run_id":"sage","model_installed":true},)"
            R"({"feature":"prove","slot":"research-prove","run_id":"prover","model_installed":true}]},)"
            R"({"ability":"decision","slot":"decision","run_id":"oracle","model_installed":true},)"
            R"({"ability":"life_science","slot":"life_science","run_id":"helix","model_installed":true}]})")
            .value();
    flush();
  }
  void TearDown() override {
    wait([] { return false; }, 50);
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
    d.get<app::SettingsOps>().set_language(was_en ? "en" : "zh");
    i18n::EN = was_en;
  }
  bool wait(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
      QTest::qWait(10);
      flush();
    }
    return done();
  }
  void language(bool en) {
    i18n::EN = en;
    d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
    flush();
  }
  void check(const std::string& where, bool every_size) {
    SCOPED_TRACE(where);
    for (const auto& busy : sweep_states::busy_shown(&w)) ADD_FAILURE() << busy;
    if (every_size) {
      fit_probe::check_sizes(&w, where);
    } else {
      fit_probe::settle();
      fit_probe::check_fits(&w, where);
    }
  }
  // `text` stands where the user types: the theorem, the question, its options, the sequence.
  // `only`, when given, is the one run the state's rule can change ("--preset tools": the self
  // test; "--json run": the proof, the decision and the DNA run).
  void walk(const std::string& state, const QString& text, bool every_size,
            const std::string& only = {}) {
    const bool self_test = only.empty() || only == "--preset tools";
    const bool runs = only.empty() || only == "--json run";
    auto& research = d.get<app::ResearchOps>();
    for (bool en : {false, true}) {
      language(en);
      const std::string at = state + (en ? " en" : " zh");
      d.navigate(nav::Page::Research);
      research.set_research_tab("deep_research");
      flush();
      if (self_test) {
        drive.click_seen("btn-research-smoke");
        EXPECT_TRUE(wait([&] { return !research.state().smoke_busy; })) << at;
        EXPECT_TRUE(shown("btn-research-smoke")) << at;
        check(at + " self test", every_size);
      }
      if (!runs) continue;

      research.set_research_tab("prove");
      flush();
      d.input("input-research-proof")->set_text(QStringLiteral("theorem t : ") + text);
      flush();
      drive.click_seen("btn-research-prove");
      EXPECT_TRUE(wait([&] { return !research.state().prove_busy; })) << at;
      EXPECT_TRUE(shown("btn-research-prove")) << at;
      check(at + " proof", every_size);

      d.navigate(nav::Page::Decision);
      flush();
      d.input("input-decision-question")->set_text(text + QStringLiteral("?"));
      d.input("input-decision-options")
          ->set_text(text + QStringLiteral("\n") + text + QStringLiteral(" B\nwater"));
      flush();
      drive.click_seen("decision-kind-choice");
      drive.click_seen("decision-go");
      EXPECT_TRUE(wait([&] { return !d.get<app::DecisionOps>().state().running; })) << at;
      EXPECT_TRUE(shown("decision-go")) << at;
      check(at + " decision", every_size);

      d.navigate(nav::Page::Research);
      research.set_research_tab("life_science");
      flush();
      d.input("input-dna-seq")
          ->set_text(QStringLiteral(">") + text + QStringLiteral("\nACGTACGTTAGCCGATAGGCTAACGT"));
      flush();
      drive.click_seen("dna-go");
      EXPECT_TRUE(wait([&] { return !d.get<app::DnaOps>().state().running; })) << at;
      EXPECT_TRUE(shown("dna-go")) << at;
      check(at + " dna", every_size);
    }
  }
};

TEST_F(ResearchSweep, long_statements_options_and_sequence_names_fit) {
  const std::vector<std::pair<std::string, std::string>> states = {
      {"short", "Nat"},
      {"long zh", sweep::long_text(true)},
      {"long en", sweep::long_text(false)},
      // A Lean name: words joined by "_" and ".", where no line may break.
      {"long name",
       "Finset.sum_le_sum_of_subset_of_nonneg_of_forall_mem_of_monotone_on_image_of_"
       "injective_on_with_an_extraordinarily_long_suffix_x"},
  };
  for (const auto& [name, text] : states) walk(name, QString::fromStdString(text), true);
  // The engine's own texts at length: the proof, the self test's runs, the choice's reasons.
  sweep::Edit edit(
      "--json run|/code|long:mixed\n--json run|/content|long:zh\n"
      "--preset tools|/*/name|long:en\n--preset tools|/*/error|long:zh\n"
      "--json run|/choice|long:zh\n--json run|/options/*/label|long:mixed\n"
      "--json run|/error/message|long:en");
  walk("long engine texts", QStringLiteral("Nat"), true);
}

TEST_F(ResearchSweep, every_key_of_the_run_replies_left_out_or_at_its_ends) {
  std::vector<std::pair<sweep_states::State, std::string>> states;  // and the run it changes
  {
    sweep::ReplyLog log(home / "research-sweep-replies.log");
    walk("plain", QStringLiteral("Nat"), false);
    for (const std::string match : {"--preset tools", "--json run"}) {
      ASSERT_FALSE(log.replies(match).empty()) << match;
      for (auto& state : sweep_states::of_replies(log, match))
        states.push_back({std::move(state), match});
    }
  }
  for (const auto& [state, match] : states) {
    sweep::Edit edit(state.rule);
    walk(state.name, QStringLiteral("Nat"), false, match);
  }
}

}  // namespace
