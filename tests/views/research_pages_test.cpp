// The research, decision and life-science pages offscreen, driven by element id against the
// engine double: the self test's verdict line, a decision's bars, lean and confidence, a DNA run
// whose FASTA lives in the private run folder and leaves nothing behind; and a gallery of the
// three pages idle, with a result and with an error, in both themes and languages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <filesystem>

#include "app/catalog/ops.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/core/text_input.h"
#include "app/decision/ops.h"
#include "app/defaults/ops.h"
#include "app/dna/ops.h"
#include "app/research/ops.h"
#include "app/settings/ops.h"
#include "common/profile.h"
#include "fit_probe.h"
#include "serve/runners.h"
#include "state_access.h"
#include "sweep.h"
#include "texts/i18n.h"
#include "ui/fit_text.h"
#include "views/frame.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;

data::CatalogModel model(const std::string& id, const std::string& category) {
  data::CatalogModel m;
  m.id = id;
  m.category = category;
  return m;
}

struct ResearchPages : views_test::WindowTest {
  ResearchPages() : WindowTest("research", 50, 0) {}

  void SetUp() override {
    i18n::EN = true;
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    show_window(1280, 1000);
    auto& c = app_test::edit(d.get<app::CatalogOps>());
    c.models = {model("sage", "research"), model("prover", "research"), model("oracle", "decision"),
                model("helix", "life_science")};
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
    d.navigate(nav::Page::Research);
    flush();
  }
  void TearDown() override {
    wait([] { return false; }, 50);
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
  }
  bool wait(const std::function<bool()>& done, int ms = 8000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) flush();
    return done();
  }
  bool shown(const QString& id) { return find(id) != nullptr; }
  QString text(const QString& id) {
    QWidget* x = find(id);
    if (auto* l = qobject_cast<QLabel*>(x)) return l->text();
    if (auto* f = dynamic_cast<fit_text::FitText*>(x)) return f->text();
    if (auto* b = qobject_cast<QAbstractButton*>(x)) return b->text();
    return {};
  }
  void tab(const std::string& id) {
    d.get<app::ResearchOps>().set_research_tab(id);
    flush();
  }
};

}  // namespace

TEST_F(ResearchPages, the_self_test_reports_the_tool_call_and_its_seconds) {
  EXPECT_TRUE(shown("ep-research-openai"));
  EXPECT_TRUE(shown("ep-research-model"));
  // Before any result the row starts at its left edge with its button, not in its middle.
  QWidget* button = find("btn-research-smoke");
  ASSERT_NE(button, nullptr);
  EXPECT_LE(button->x(), 4);
  click("btn-research-smoke");
  ASSERT_TRUE(wait([&] { return shown("research-smoke-result"); }));
  EXPECT_EQ(text("research-smoke-result"), "Works: the model made a tool call (2.0 s)");
  EXPECT_FALSE(shown("research-open-logs"));
  EXPECT_TRUE(shown("btn-research-smoke"));

  // The proof tab shows its own block, without the endpoint rows.
  tab("prove");
  EXPECT_FALSE(shown("ep-research-openai"));
  EXPECT_TRUE(shown("btn-research-prove"));
  EXPECT_FALSE(shown("research-smoke-result"));
}

// Lean is indented: in the theorem input Tab types two spaces; elsewhere it moves the focus.
TEST_F(ResearchPages, tab_indents_the_theorem_statement) {
  tab("prove");
  auto* in = d.input("input-research-proof");
  ASSERT_TRUE(in && in->isVisible());
  in->set_text(QStringLiteral("theorem t :="));
  in->setFocus();
  in->moveCursor(QTextCursor::End);
  flush();
  QTest::keyClick(in, Qt::Key_Tab);
  flush();
  EXPECT_EQ(in->text(), QStringLiteral("theorem t :=  "));
  EXPECT_TRUE(in->hasFocus());
  in->set_text({});
}

// A running proof or self test offers Stop in place of its button; Stop makes the page idle.
TEST_F(ResearchPages, a_running_proof_or_self_test_offers_stop) {
  struct Case {
    const char* tab;
    const char* run;
    const char* stop;
    bool app::ResearchState::*busy;
  };
  for (const Case& c : {Case{"deep_research", "btn-research-smoke", "cancel-research-smoke",
                             &app::ResearchState::smoke_busy},
                        Case{"prove", "btn-research-prove", "cancel-research-prove",
                             &app::ResearchState::prove_busy}}) {
    tab(c.tab);
    EXPECT_FALSE(shown(c.stop)) << c.tab;
    app_test::edit(d.get<app::ResearchOps>()).*c.busy = true;
    flush();
    EXPECT_FALSE(shown(c.run)) << c.tab;
    if (c.busy == &app::ResearchState::smoke_busy) {
      // Stop follows the busy text on its row, not somewhere across the card.
      QWidget* busy = find("research-smoke-busy");
      QWidget* stop = find(c.stop);
      ASSERT_TRUE(busy && stop);
      const int text_width =
          busy->fontMetrics().horizontalAdvance(text(QStringLiteral("research-smoke-busy")));
      const int busy_right = busy->mapTo(&w, QPoint(text_width, 0)).x();
      const int stop_left = stop->mapTo(&w, QPoint()).x();
      EXPECT_GE(stop_left, busy_right);
      EXPECT_LE(stop_left - busy_right, 16);
    }
    click(c.stop);
    EXPECT_FALSE(d.get<app::ResearchOps>().state().*c.busy) << c.tab;
    EXPECT_TRUE(shown(c.run)) << c.tab;
  }
}

// The statement, background, options and sequence inputs grow with the lines the user sees, from
// their first count of rows to their last, and only then scroll: a pasted paragraph or sequence
// that wraps, and lines broken with Shift+Enter, count as the rows they take.
TEST_F(ResearchPages, the_text_inputs_grow_with_the_lines_they_show) {
  const struct {
    const char* id;
    std::function<void()> open;
    int from, to;
  } cases[] = {
      {"input-research-proof", [&] { tab("prove"); }, 4, 14},
      {"input-decision-context", [&] { d.navigate(nav::Page::Decision); }, 3, 10},
      {"input-decision-options", [&] { d.navigate(nav::Page::Decision); }, 2, 10},
      {"input-dna-seq",
       [&] {
         d.navigate(nav::Page::Research);
         tab("life_science");
       },
       4, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    c.open();
    flush();
    app::TextInput* in = d.input(c.id);
    ASSERT_TRUE(in && in->isVisible());
    in->set_text({});
    flush();
    const int line = QFontMetrics(in->font()).lineSpacing();
    const int empty = in->height();
    const auto rows = [&] { return (in->height() - empty) / line + c.from; };
    const auto scrolls = [&] { return in->verticalScrollBar()->maximum() > 0; };
    // Shift+Enter breaks the line inside one paragraph, typed through the focused input.
    in->setFocus();
    QTest::keyClicks(in, QStringLiteral("first"));
    for (int i = 1; i <= c.from; ++i) {
      QTest::keyClick(in, Qt::Key_Return, Qt::ShiftModifier);
      QTest::keyClicks(in, QStringLiteral("line %1").arg(i));
    }
    flush();
    EXPECT_EQ(rows(), c.from + 1) << "lines broken with Shift+Enter";
    EXPECT_FALSE(scrolls());
    // A pasted paragraph without a line break that wraps to about one more row than the first
    // count, then one far longer than the last count.
    for (const auto& [wraps, want] : {std::pair{c.from + 1, c.from + 1}, {c.to * 3, c.to}}) {
      in->set_text({});
      const int per_row = in->viewport()->width() / QFontMetrics(in->font()).horizontalAdvance('A');
      QApplication::clipboard()->setText(QString(per_row * wraps - per_row / 2, QLatin1Char('A')));
      QTest::keyClick(in, Qt::Key_V, Qt::ControlModifier);
      flush();
      EXPECT_GE(rows(), want) << wraps << " rows pasted";
      EXPECT_LE(rows(), std::min(want + 1, c.to)) << wraps << " rows pasted";
      EXPECT_EQ(scrolls(), want == c.to) << wraps << " rows pasted";
    }
    in->set_text({});
    flush();
    EXPECT_EQ(in->height(), empty) << "an emptied input shrinks back";
  }
}

// The engine's own words at length, a file or a Lean name without a space, wrap or stay cut
// inside their box at the smallest window instead of widening the page past its buttons: the DNA
// message the engine writes itself, the proof's raw answer and its failure line.
TEST_F(ResearchPages, long_engine_words_without_a_space_stay_inside_the_page) {
  const std::string name =
      "helix_dna_with_an_extraordinarily_long_folder_name.Finset.sum_le_sum_of_subset_of_nonneg_"
      "of_forall_mem.gguf";
  {
    serve::engine::set_env_var("ORVALIS_DOUBLE_DNA_ERROR",
                               R"({"code":"invalid_sequence","message":")" + name + R"("})");
    tab("life_science");
    click("dna-fill-example");
    click("dna-go");
    EXPECT_TRUE(wait([&] { return !d.get<app::DnaOps>().state().running; }));
    serve::engine::set_env_var("ORVALIS_DOUBLE_DNA_ERROR", std::nullopt);
    // The message is all there, break chances aside.
    EXPECT_TRUE(text("dna-status").remove(QChar(0x200B)).contains(QString::fromStdString(name)));
    fit_probe::check_sizes(&w, "dna message");
  }
  {
    sweep::Edit edit("--json run|/code|=\"\"\n--json run|/content|=\"" + name + "\"");
    tab("prove");
    d.input("input-research-proof")->set_text(QStringLiteral("theorem t : 1 = 1 := by sorry"));
    click("btn-research-prove");
    EXPECT_TRUE(wait([&] { return shown("research-prove-content"); }));
    fit_probe::check_sizes(&w, "proof answer");
  }
  // A failure of the run itself, as the engine client words it.
  app_test::edit(d.get<app::ResearchOps>()).prove_result =
      std::pair{std::string("prover"),
                app::research::ProveOut{app::research::ProveOut::Kind::Raw, "cannot open " + name}};
  flush();
  EXPECT_TRUE(shown("research-prove-failed"));
  fit_probe::check_sizes(&w, "proof failure");
}

TEST_F(ResearchPages, a_decision_shows_bars_lean_and_confidence) {
  d.navigate(nav::Page::Decision);
  flush();
  d.input("input-decision-question")->set_text(QStringLiteral("Which one?"));
  d.input("input-decision-options")->set_text(QStringLiteral("tea\ncoffee\nwater"));
  click("decision-kind-score");
  EXPECT_TRUE(shown("decision-options-hint"));
  click("decision-kind-noul");
  EXPECT_FALSE(shown("input-decision-options"));
  click("decision-kind-choice");
  click("decision-go");
  ASSERT_TRUE(wait([&] { return shown("decision-lean"); }));
  EXPECT_EQ(text("decision-lean"), "Leans toward: tea");
  EXPECT_EQ(text("decision-confidence"),
            "Confidence: high (about nine in ten right on similar questions)");
  EXPECT_TRUE(shown("decision-row-0"));
  EXPECT_TRUE(shown("decision-row-2"));
  EXPECT_TRUE(shown("decision-go"));
}

TEST_F(ResearchPages, a_dna_run_leaves_no_files_and_shows_the_continuation) {
  tab("life_science");
  click("dna-fill-example");
  click("dna-go");
  ASSERT_TRUE(wait([&] { return shown("dna-generated-head"); }))
      << text("dna-status").toStdString();
  EXPECT_EQ(text("dna-generated-head"), "Continuation · 600 bases");
  EXPECT_TRUE(shown("copy-dna-generated"));
  const auto dir = kelvarn_common::profile::root() / "tmp" / "dna";
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  click("dna-mode-score");
  EXPECT_FALSE(shown("dna-more"));
  EXPECT_FALSE(shown("dna-generated-head")) << "a mode change clears the result";
}

// Outline buttons built once keep the look of the theme shown, not the one they were built in.
// A run's error on screen is reworded by a language switch. A DNA failure the engine describes
// by its arguments reads from the tables in English and in the engine's own words in Chinese.
TEST_F(ResearchPages, errors_follow_the_language_switch) {
  const auto decision = [&](std::optional<i18n::Message> m) {
    d.navigate(nav::Page::Decision);
    app_test::edit(d.get<app::DecisionOps>()).error = std::move(m);
  };
  const auto dna = [&](std::optional<i18n::Message> m) {
    d.navigate(nav::Page::Research);
    tab("life_science");
    app_test::edit(d.get<app::DnaOps>()).error = std::move(m);
  };
  const auto structured = app::dna::outcome_of(
      false,
      R"({"error":{"code":"invalid_sequence","message":"第 7 个碱基不对","args":{"kind":"invalid_base","ch":"N","pos":7}}})",
      "");
  ASSERT_FALSE(structured);
  const struct {
    const char* line;
    std::function<void(std::optional<i18n::Message>)> set;
    i18n::Message error;
    const char* zh;
    const char* en;
  } cases[] = {
      {"decision-status", decision, i18n::Message::tr("cap.decision.stopped"), "已停止", "Stopped"},
      {"dna-status", dna, i18n::Message::tr("cap.dna.bad_path"),
       "文件路径不是 UTF-8，请换个路径或改名。",
       "The file path is not UTF-8. Rename or move the file."},
      {"dna-status", dna, structured.error(), "第 7 个碱基不对",
       "Base 7 is \"N\". Only A, C, G and T are accepted (either case); N and ambiguity codes are "
       "not. Remove it or replace it with a definite base."},
  };
  auto& settings = d.get<app::SettingsOps>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.en);
    // The fixture sets the language flag by hand: pass through English so "zh" is a switch.
    settings.set_language("en");
    settings.set_language("zh");
    c.set(c.error);
    flush();
    ASSERT_TRUE(shown(c.line));
    views_test::expect_rewords_on_switch(
        settings, [&] { flush(); }, [&] { return text(c.line).toStdString(); }, c.zh, c.en);
    c.set(std::nullopt);
    flush();
  }
  settings.set_language("en");
}

TEST_F(ResearchPages, outline_buttons_follow_the_theme) {
  tab("life_science");
  for (const char* theme : {"dark", "light", "dark"}) {
    d.get<app::SettingsOps>().set_theme(theme);
    flush();
    const QColor want = QString(theme) == "dark" ? QColor("#201f25") : QColor("#ffffff");
    for (const char* id : {"dna-open-file", "dna-mode-score"}) {
      QWidget* b = find(id);
      ASSERT_NE(b, nullptr) << id;
      // The left padding, clear of the label and the rounded corners.
      const QColor got = b->grab().toImage().pixelColor(8, b->height() / 2);
      EXPECT_EQ(got.name(), want.name()) << id << " in " << theme;
    }
  }
}

// The call-to-action button keeps 20 px beside its label and 8 px above and below it, like the
// outlined buttons' 8 px, so the two stand as tall side by side.
TEST_F(ResearchPages, the_call_to_action_button_has_room_around_its_label) {
  tab("prove");
  d.input("input-research-proof")->set_text(QStringLiteral("theorem t : 1 = 1 := by sorry"));
  flush();
  views_test::expect_room_around_label(find("btn-research-prove"), 20, 8);
}

TEST_F(ResearchPages, gallery) {
  for (bool light : {true, false})
    for (bool en : {false, true}) {
      d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
      d.get<app::SettingsOps>().set_language(en ? "zh" : "en");
      d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
      namespace r = app::research;
      d.navigate(nav::Page::Research);
      tab("deep_research");
      // Every change goes through its own edit, which is what tells the page to redraw.
      auto research = [&]() -> app::ResearchState& {
        return app_test::edit(d.get<app::ResearchOps>());
      };
      research() = app::ResearchState{};
      flush();
      EXPECT_TRUE(shown("btn-research-smoke") && !shown("research-smoke-result")) << "deep-idle";
      save("deep-idle", light, en);
      research().smoke_busy = true;
      flush();
      EXPECT_TRUE(shown("research-smoke-busy")) << "deep-busy";
      save("deep-busy", light, en);
      research().smoke_busy = false;
      research().smoke_result = std::pair{std::string("sage"), r::SmokeVerdict{true, 2.0, {}}};
      flush();
      EXPECT_TRUE(shown("research-smoke-result") && !shown("research-open-logs")) << "deep-result";
      save("deep-result", light, en);
      research().smoke_result =
          std::pair{std::string("sage"), r::SmokeVerdict::failed("Chat", r::SmokeReason::other)};
      flush();
      EXPECT_TRUE(shown("research-smoke-result") && shown("research-open-logs")) << "deep-error";
      save("deep-error", light, en);

      tab("prove");
      d.input("input-research-proof")
          ->set_text(QStringLiteral("theorem add_comm' (a b : Nat) : a + b = b + a := by sorry"));
      flush();
      EXPECT_TRUE(shown("btn-research-prove") && !shown("research-prove-code")) << "prove-idle";
      save("prove-idle", light, en);
      research().prove_busy = true;
      flush();
      EXPECT_TRUE(shown("research-prove-busy")) << "prove-busy";
      save("prove-busy", light, en);
      research().prove_busy = false;
      research().prove_result =
          std::pair{std::string("prover"),
                    r::ProveOut{r::ProveOut::Kind::Code,
                                "theorem add_comm' (a b : Nat) : a + b = b + a := by\n  omega"}};
      flush();
      EXPECT_TRUE(shown("research-prove-code")) << "prove-result";
      save("prove-result", light, en);
      research().prove_result = std::pair{
          std::string("prover"), r::ProveOut{r::ProveOut::Kind::Raw, "Can't reach the engine"}};
      flush();
      EXPECT_TRUE(shown("research-prove-failed") && !shown("research-prove-code")) << "prove-error";
      save("prove-error", light, en);

      d.navigate(nav::Page::Decision);
      auto decision = [&]() -> app::DecisionState& {
        return app_test::edit(d.get<app::DecisionOps>());
      };
      decision() = app::DecisionState{};
      d.input("input-decision-context")->set_text({});
      d.input("input-decision-question")->set_text(QStringLiteral("Which offer?"));
      d.input("input-decision-options")->set_text(QStringLiteral("Offer A\nOffer B\nOffer C"));
      decision().result.reset();
      flush();
      EXPECT_TRUE(shown("decision-go") && !shown("decision-lean")) << "decision-idle";
      save("decision-idle", light, en);
      decision().result =
          app::decision::DecisionResult{{{"Offer A", 0.62}, {"Offer B", 0.28}, {"Offer C", 0.1}},
                                        "Offer A",
                                        app::decision::DecisionKind::Choice,
                                        app::decision::ConfidenceLevel::High};
      flush();
      EXPECT_TRUE(shown("decision-lean") && shown("decision-row-2")) << "decision-result";
      save("decision-result", light, en);
      decision().result.reset();
      decision().error = i18n::Message::tr("cap.decision.failed");
      flush();
      EXPECT_TRUE(shown("decision-status") && !shown("decision-lean")) << "decision-error";
      save("decision-error", light, en);

      d.navigate(nav::Page::Research);
      tab("life_science");
      app_test::edit(d.get<app::DnaOps>()) = app::DnaState{};
      d.get<app::DnaOps>().fill_dna_example();
      flush();
      EXPECT_TRUE(shown("dna-go") && !shown("dna-generated-head")) << "dna-idle";
      save("dna-idle", light, en);
      app::dna::DnaResult gen;
      gen.generated = std::string(130, 'A') + std::string(70, 'C');
      app_test::edit(d.get<app::DnaOps>()).result = std::pair{std::string("helix"), gen};
      flush();
      EXPECT_TRUE(shown("dna-generated-head") && shown("copy-dna-generated")) << "dna-generated";
      save("dna-generated", light, en);
      app::dna::DnaResult score;
      score.kind = app::dna::DnaResult::Kind::Likelihood;
      score.bases = 120;
      score.mean_logp = -1.23456;
      score.perplexity = 3.4368;
      score.lowest = {{"A", 1, 0.00012}, {"G", 42, 0.0315}};
      app_test::edit(d.get<app::DnaOps>()).mode = app::DnaMode::Score;
      app_test::edit(d.get<app::DnaOps>()).result = std::pair{std::string("helix"), score};
      flush();
      EXPECT_TRUE(shown("dna-lowest-head") && !shown("dna-generated-head")) << "dna-score";
      save("dna-score", light, en);
      app_test::edit(d.get<app::DnaOps>()).result.reset();
      app_test::edit(d.get<app::DnaOps>()).error = i18n::Message::tr("cap.dna.failed");
      flush();
      EXPECT_TRUE(shown("dna-status") && !shown("dna-lowest-head")) << "dna-error";
      save("dna-error", light, en);
    }
  d.get<app::SettingsOps>().set_theme("light");
  d.get<app::SettingsOps>().set_language("en");
}
