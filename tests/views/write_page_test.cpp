// The writing page offscreen, driven by element id: the missing-model note with the inert run
// label, the result notes (changes with at most 12 rows), the truncation note, the typesetting
// hand-off and the slide actions, the writing slot line with its per-step block and picker; and a
// gallery of the page in its four modes and of the slot picker in both themes and languages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextDocument>
#include <QThreadPool>
#include <filesystem>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/defaults/ops.h"
#include "app/settings/ops.h"
#include "app/write/ops.h"
#include "fit_probe.h"
#include "looks_probe.h"
#include "scroll_sweep.h"
#include "serve/runners.h"
#include "state_access.h"
#include "support/text.h"
#include "sweep.h"
#include "test_paths.h"
#include "texts/i18n.h"
#include "texts/timings.h"
#include "ui/painted_rows.h"
#include "views/frame.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;
using app::WriteOps;
using data::write_mode::WriteMode;
using Outcome = data::write_mode::WriteOutcome;

data::CatalogModel model(const std::string& id, std::vector<std::string> features,
                         const std::string& quant, uint64_t size) {
  data::CatalogModel m;
  m.id = id;
  m.category = "write";
  m.features = std::move(features);
  m.slots = {"write-proofread", "write-slides"};
  m.quant = quant;
  m.size_bytes = size;
  return m;
}

struct WritePage : views_test::WindowTest {
  WriteOps& ops = d.get<WriteOps>();

  void SetUp() override {
    i18n::EN = true;
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    show_window(1280, 900);
    auto& c = app_test::edit(d.get<app::CatalogOps>());
    c.models = {
        model("w-7b", {"general", "proofread", "typeset", "slides"}, "Q4_K_M", 4'560'000'000),
        model("w-1b", {"proofread", "slides"}, "", 850'000'000)};
    c.installed_ids = {"w-7b"};
    d.navigate(nav::Page::Write);
    flush();
  }
  void TearDown() override {
    app_test::edit(ops).running = false;
    flush();
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
  }
  void load_defaults() {
    app_test::edit(d.get<app::DefaultsOps>()).table =
        data::engine_defaults::EngineDefaults::parse(
            R"({"abilities":[{"ability":"write","slot":"write","features":[)"
            R"({"feature":"proofread","slot":"write-proofread","run_id":"w-7b","model_installed":true,)"
            R"("model_source":"config","recommend_run_id":"w-1b"},)"
            R"({"feature":"slides","slot":"write-slides","run_id":"w-7b","model_installed":true,)"
            R"("recommend_run_id":"w-7b"}]}]})")
            .value();
  }
  QString label(const QString& id) { return static_cast<QLabel*>(find(id))->text(); }
  // Picker rows are painted by one widget: they are found and clicked by their key.
  ui::PaintedRows* picker_list(const std::string& slot) {
    return dynamic_cast<ui::PaintedRows*>(
        find(QString::fromStdString("write-slot-picker-rows-" + slot)));
  }
  void click_row(const std::string& slot, const std::string& key) {
    ui::PaintedRows* list = picker_list(slot);
    ASSERT_NE(list, nullptr) << slot;
    const QRect r = list->row_rect(key);
    ASSERT_FALSE(r.isEmpty()) << key;
    QTest::mouseClick(list, Qt::LeftButton, {}, r.center());
    flush();
  }
  void save(const std::string& name, bool light, bool en) {
    const auto out = std::filesystem::path(test_paths::OUTPUT_DIR) / "write";
    std::filesystem::create_directories(out);
    const std::string file = name + (light ? "-light" : "-dark") + (en ? "-en" : "-zh") + ".png";
    EXPECT_TRUE(w.grab().save(QString::fromStdString((out / file).string())));
    looks_probe::check_looks(&w, file);
  }
  Outcome edits(size_t n) {
    Outcome o{Outcome::Kind::Edits, {}};
    for (size_t i = 0; i < n; ++i) o.edits.push_back({"a" + std::to_string(i), i % 2 ? "" : "b"});
    return o;
  }
};

}  // namespace

TEST_F(WritePage, without_a_model_the_note_shows_and_run_is_an_inert_label) {
  app_test::edit(d.get<app::CatalogOps>()).models.clear();
  flush();
  EXPECT_TRUE(shown("write-no-provider"));
  EXPECT_TRUE(shown("write-run-inert"));
  EXPECT_FALSE(shown("btn-write"));
  app_test::edit(d.get<app::CatalogOps>()).models = {model("w-7b", {"proofread"}, "", 0)};
  flush();
  EXPECT_FALSE(shown("write-no-provider"));
  EXPECT_TRUE(shown("btn-write"));
  // Loaded defaults without a run model for the mode, while a catalog model fits it: no note
  // and no inert label; the run button stays, and a click starts nothing.
  app_test::edit(d.get<app::DefaultsOps>()).table =
      data::engine_defaults::EngineDefaults::parse(
          R"({"abilities":[{"ability":"write","slot":"write","features":[)"
          R"({"feature":"proofread","slot":"write-proofread"}]}]})")
          .value();
  flush();
  EXPECT_FALSE(shown("write-no-provider"));
  EXPECT_FALSE(shown("write-run-inert"));
  ASSERT_TRUE(shown("btn-write"));
  d.input("input-write-text")->set_text(QStringLiteral("Fix this sentance."));
  click("btn-write");
  EXPECT_FALSE(ops.state().running);
}

TEST_F(WritePage, twelve_changes_show_twelve_rows_and_thirteen_add_the_more_row) {
  for (size_t n : {12u, 13u}) {
    app_test::edit(ops).output.set_text("x");
    app_test::edit(ops).result = edits(n);
    flush();
    EXPECT_EQ(label("write-edits-count"), QString("Changes (%1):").arg(n));
    EXPECT_TRUE(shown("write-edit-11"));
    EXPECT_EQ(shown("write-edits-more"), n == 13) << n;
    if (n == 13) {
      EXPECT_EQ(label("write-edits-more"), QStringLiteral("…and 1 more"));
    }
  }
}

TEST_F(WritePage, the_answer_grows_in_place_and_its_error_line_follows_the_language) {
  auto& s = app_test::edit(ops);
  s.running = true;
  s.output.clear();
  s.output.apply(serve::chat::Token{"ab"});
  flush();
  auto* box = static_cast<QPlainTextEdit*>(find("write-output"));
  ASSERT_NE(box, nullptr);
  int replaced = 0;
  QObject::connect(box->document(), &QTextDocument::contentsChange, box,
                   [&](int from, int removed, int) { replaced += from == 0 || removed > 0; });
  app_test::edit(ops).output.apply(serve::chat::Token{"cd"});
  flush();
  EXPECT_EQ(box->toPlainText(), QStringLiteral("abcd"));
  EXPECT_EQ(replaced, 0) << "the answer was laid out again for a piece";
  app_test::edit(ops).output.apply(serve::chat::Error{i18n::Message::tr("serve.err.interrupted")});
  app_test::edit(ops).running = false;
  flush();
  for (const bool en : {false, true}) {
    d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
    flush();
    EXPECT_EQ(box->toPlainText().toStdString(),
              "abcd\n\u26A0 " + std::string(i18n::tr("serve.err.interrupted")))
        << (en ? "English" : "Chinese");
  }
}

TEST_F(WritePage, footers_follow_the_mode_and_the_running_flag) {
  app_test::edit(ops).mode = WriteMode::Typeset;
  app_test::edit(ops).output.set_text("⚠ boom");
  app_test::edit(ops).running = true;
  flush();
  EXPECT_TRUE(shown("write-typeset-handoff"));
  EXPECT_TRUE(shown("btn-write-stop"));
  app_test::edit(ops).truncated = true;
  flush();
  EXPECT_FALSE(shown("write-truncated")) << "the truncation note waits for the idle state";

  app_test::edit(ops).mode = WriteMode::Slides;
  app_test::edit(ops).output.set_text("<!doctype html><html></html>");
  flush();
  EXPECT_FALSE(shown("write-slides-preview")) << "no preview while the run goes on";
  app_test::edit(ops).running = false;
  app_test::edit(ops).slide_preview_error = "Permission denied";
  flush();
  EXPECT_TRUE(shown("write-slides-preview"));
  {
    // The plain outlined button: its label is in ink, not in the accent blue of a chosen one.
    const QImage img = find("write-slides-preview")->grab().toImage();
    QColor darkest = Qt::white;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (img.pixelColor(x, y).lightness() < darkest.lightness()) darkest = img.pixelColor(x, y);
    EXPECT_LT(darkest.blue() - darkest.red(), 24) << darkest.name().toStdString();
  }
  EXPECT_TRUE(shown("write-truncated"));
  app_test::edit(ops).timings = timings::Timings{.tok_per_s = 42.5};
  flush();
  ASSERT_TRUE(shown("write-readout"));
  EXPECT_FALSE(label("write-readout").startsWith(QStringLiteral("·")))
      << "the read-out stands alone, without a leading \"· \": "
      << label("write-readout").toStdString();
  EXPECT_EQ(label("write-slides-error"),
            QStringLiteral("Couldn't write the preview file: Permission denied"));
}

// The output pane stacks from the top: a short answer, then right under it the result note and
// the truncation note, the spare room below them. Clear is the outlined button Copy is.
TEST_F(WritePage, the_result_notes_follow_a_short_answer_and_clear_matches_copy) {
  app_test::edit(ops).mode = WriteMode::Proofread;
  app_test::edit(ops).output.set_text("One line.");
  app_test::edit(ops).result = Outcome{Outcome::Kind::Unchanged};
  app_test::edit(ops).truncated = true;
  flush();
  ASSERT_TRUE(shown("write-result-note"));
  ASSERT_TRUE(shown("write-truncated"));
  const auto top_in_pane = [&](const char* id) {
    return find(id)->mapTo(find("write-pane-output"), QPoint(0, 0)).y();
  };
  QWidget* answer = find("write-output");
  EXPECT_LT(answer->height(), 2 * answer->fontMetrics().lineSpacing())
      << "a one-line answer takes one line's room";
  const int answer_bottom = top_in_pane("write-output") + answer->height();
  EXPECT_LE(top_in_pane("write-result-note") - answer_bottom, 16)
      << "the note stands right under the answer";
  EXPECT_LT(top_in_pane("write-truncated") + find("write-truncated")->height() + 60,
            find("write-pane-output")->height())
      << "the notes are not pushed to the foot of the pane";

  QWidget* clear = find("write-clear");
  QWidget* copy = find("copy-write");
  ASSERT_TRUE(clear && copy);
  EXPECT_EQ(clear->height(), copy->height());
  EXPECT_EQ(clear->font().pixelSize(), copy->font().pixelSize());
}

TEST_F(WritePage, the_slot_line_opens_the_block_and_a_picker) {
  EXPECT_FALSE(shown("write-model-line")) << "nothing before the defaults are loaded";
  EXPECT_FALSE(shown("cap-model-bar")) << "nor the other capabilities' bar in its place";
  load_defaults();
  flush();
  ASSERT_TRUE(shown("write-model-line"));
  EXPECT_FALSE(shown("cap-model-name"));
  EXPECT_TRUE(shown("cap-on-device")) << "the on-device pill ends the writing-slot line too";
  click("write-model-toggle");
  ASSERT_TRUE(shown("write-slots-block"));
  EXPECT_TRUE(shown("write-slot-reset-write-proofread")) << "a user pick offers the reset";
  EXPECT_FALSE(shown("write-slot-reset-write-slides"));
  click("write-slot-change-write-slides");
  ASSERT_TRUE(shown("write-slot-picker-write-slides"));
  ASSERT_NE(picker_list("write-slides"), nullptr);
  click_row("write-slides", "write-slot-pick-write-slides-w-1b");
  // Not installed: the choice waits for its download.
  EXPECT_EQ(ops.state().slot_pending.at("write-slides"), "w-1b");
  EXPECT_FALSE(shown("write-slot-picker-write-slides"));
  EXPECT_TRUE(shown("write-slot-waiting-write-slides"));
  EXPECT_TRUE(shown("write-slot-dl-write-slides"));
  click("write-model-toggle");
  EXPECT_FALSE(shown("write-slots-block"));
}

// Model names come from the catalog and may carry direction controls ("report\u202Etxt.exe"
// reads "reportexe.txt"): the slot line, a step's model and the note naming the model a choice
// waits for each show the name isolated.
TEST_F(WritePage, model_names_in_the_slots_are_shown_isolated) {
  const std::string hostile = "report\u202Etxt.exe";
  const QString isolated = QString::fromStdString(dessaro_core::text::isolate(hostile));
  for (auto& m : app_test::edit(d.get<app::CatalogOps>()).models) m.display_title = hostile;
  load_defaults();
  flush();
  click("write-model-toggle");
  click("write-slot-change-write-slides");
  click_row("write-slides", "write-slot-pick-write-slides-w-1b");
  ASSERT_TRUE(shown("write-slot-waiting-write-slides"));
  const auto label = [&](const char* id) { return qobject_cast<QLabel*>(find(id)); };
  const struct {
    const char* place;
    QString text;
  } cases[] = {
      {"slot line", find("write-model-name")->toolTip()},
      {"step model", find("write-slot-name-write-proofread")->toolTip()},
      {"waiting note", label("write-slot-waiting-write-slides")->text()},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(c.text.contains(isolated)) << c.place << ": " << c.text.toStdString();
}

// A picker opens and closes inside the block as it stands (the block's widgets are not made
// again), and the block takes its new height on the turn of the render, closing as well as
// opening: the page never paints a turn at the old picker's height.
TEST_F(WritePage, a_picker_opens_and_closes_in_the_standing_block_at_once) {
  load_defaults();
  app_test::edit(ops).slots_open = true;
  flush();
  QWidget* block = find("write-slots-block");
  QWidget* change = find("write-slot-change-write-proofread");
  ASSERT_NE(block, nullptr);
  ASSERT_NE(change, nullptr);
  const int closed = block->height();
  const auto one_turn = [&](std::optional<std::string> picker) {
    app_test::edit(ops).slot_picker = std::move(picker);
    d.render();
    QCoreApplication::processEvents();
  };
  for (int round = 0; round < 2; ++round) {
    one_turn("write-proofread");
    ASSERT_NE(picker_list("write-proofread"), nullptr) << "round " << round;
    EXPECT_GE(block->height(), closed + picker_list("write-proofread")->height())
        << "round " << round;
    EXPECT_EQ(find("write-slots-block"), block) << "round " << round;
    EXPECT_EQ(find("write-slot-change-write-proofread"), change) << "round " << round;
    one_turn(std::nullopt);
    EXPECT_EQ(picker_list("write-proofread"), nullptr) << "round " << round;
    EXPECT_EQ(block->height(), closed) << "round " << round;
    EXPECT_EQ(find("write-slot-change-write-proofread"), change) << "round " << round;
  }
  // Another slot's picker takes the place of the first.
  one_turn("write-slides");
  EXPECT_EQ(picker_list("write-proofread"), nullptr);
  EXPECT_NE(picker_list("write-slides"), nullptr);
}

TEST_F(WritePage, gallery) {
  for (bool light : {true, false})
    for (bool en : {false, true}) {
      d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
      d.get<app::SettingsOps>().set_language(en ? "zh" : "en");
      d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
      auto& s = app_test::edit(ops);
      s = app::WriteState{};
      app_test::edit(d.get<app::DefaultsOps>()).table = {};
      d.input("input-write-text")->set_text({});
      flush();
      EXPECT_TRUE(shown("input-write-text") && !shown("write-edits-count")) << "empty";
      save("empty", light, en);

      d.input("input-write-text")->set_text(QStringLiteral("这是一段需要校对的文字。"));
      app_test::edit(ops).output.set_text("这是一段需要校对的文字。\n");
      app_test::edit(ops).result = edits(14);
      flush();
      EXPECT_TRUE(shown("write-edits-count")) << "proofread-changes";
      save("proofread-changes", light, en);

      app_test::edit(ops).mode = WriteMode::General;
      app_test::edit(ops).output.set_text("A cleaner version of the text.");
      app_test::edit(ops).result.reset();
      app_test::edit(ops).timings = timings::Timings{.tok_per_s = 42.5, .ttft_ms = 800};
      app_test::edit(ops).truncated = true;
      flush();
      EXPECT_TRUE(shown("write-truncated") && shown("write-readout")) << "result";
      save("result", light, en);

      app_test::edit(ops).mode = WriteMode::Slides;
      app_test::edit(ops).truncated = false;
      app_test::edit(ops).output.set_text(
          "```html\n<!DOCTYPE html><html><body>Slide</body></html>\n```");
      flush();
      EXPECT_TRUE(shown("write-slides-preview")) << "slide-preview";
      save("slide-preview", light, en);

      load_defaults();
      app_test::edit(ops).slots_open = true;
      app_test::edit(ops).slot_picker = "write-slides";
      app_test::edit(ops).mode = WriteMode::Proofread;
      flush();
      EXPECT_TRUE(shown("write-slot-picker-write-slides")) << "slot-picker";
      save("slot-picker", light, en);
      app_test::edit(ops).slot_picker.reset();
      app_test::edit(ops).slots_open = false;
      flush();
      EXPECT_TRUE(shown("write-model-line") && !shown("write-slots-block")) << "model-bar";
      save("model-bar", light, en);
    }
  d.get<app::SettingsOps>().set_theme("light");
  d.get<app::SettingsOps>().set_language("en");
}

// The four steps' slots with every model installed and with none, the models named at length in
// both scripts, at the smallest and the largest window in both languages: the block is opened and
// a picker chosen from through the window, and each state says what it must and fits.
TEST_F(WritePage, the_slots_with_every_model_installed_and_none_through_the_window) {
  const std::string steps[] = {"write-general", "write-proofread", "write-typeset", "write-slides"};
  auto& cat = app_test::edit(d.get<app::CatalogOps>());
  cat.models[0].display_title = sweep::long_text(true);
  cat.models[1].display_title = sweep::long_text(false);
  for (auto& m : cat.models) m.slots = {std::begin(steps), std::end(steps)};
  // A step's model: the large one runs, the small one is the engine's recommendation.
  const auto defaults = [&](bool installed) {
    std::string features;
    for (const auto& step : steps) {
      const std::string feature = step.substr(6);
      features +=
          std::string(features.empty() ? "" : ",") + R"({"feature":")" + feature + R"(","slot":")" +
          step + R"(","run_id":"w-7b","model_installed":)" + (installed ? "true" : "false") +
          R"(,"model_source":"config","recommend_run_id":"w-1b","choose_from":["w-7b","w-1b"]})";
    }
    app_test::edit(d.get<app::DefaultsOps>()).table =
        data::engine_defaults::EngineDefaults::parse(
            R"({"abilities":[{"ability":"write","slot":"write","features":[)" + features + "]}]}")
            .value();
  };
  // A control under the fold is reached as a reader reaches it: the wheel, down to the end.
  const auto press = [&](const std::string& id) {
    QWidget* x = find(QString::fromStdString(id));
    for (QWidget* p = x; x && x->visibleRegion().isEmpty() && p; p = p->parentWidget())
      if (auto* area = qobject_cast<QAbstractScrollArea*>(p)) {
        EXPECT_TRUE(scroll_sweep::wheel_to(&w, area, true)) << id;
        flush();
        break;
      }
    drive.click_seen(QString::fromStdString(id));
  };
  for (bool installed : {true, false}) {
    cat.installed_ids =
        installed ? data::domain::InstalledSet{"w-7b", "w-1b"} : data::domain::InstalledSet{};
    for (const auto& [width, height] : {std::pair{800, 500}, std::pair{2560, 1440}}) {
      for (bool en : {false, true}) {
        const std::string at = std::string(installed ? "all installed " : "none installed ") +
                               std::to_string(width) + "x" + std::to_string(height) +
                               (en ? " en" : " zh");
        SCOPED_TRACE(at);
        d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
        w.resize(width, height);
        app_test::edit(ops) = app::WriteState{};
        flush();
        // A choice written in the look before reloaded the engine's defaults: these come back.
        defaults(installed);
        flush();
        ASSERT_TRUE(shown("write-model-line"));
        EXPECT_EQ(shown("write-model-dl"), !installed);
        press("write-model-toggle");
        ASSERT_TRUE(shown("write-slots-block"));
        for (const auto& step : steps) {
          EXPECT_EQ(shown(QString::fromStdString("write-slot-dl-" + step)), !installed) << step;
          EXPECT_TRUE(shown(QString::fromStdString("write-slot-reset-" + step))) << step;
        }
        fit_probe::check_sizes(&w, at + " block");
        press("write-slot-change-write-typeset");
        ASSERT_NE(picker_list("write-typeset"), nullptr);
        fit_probe::check_sizes(&w, at + " picker");
        click_row("write-typeset", "write-slot-pick-write-typeset-w-1b");
        EXPECT_EQ(picker_list("write-typeset"), nullptr);
        // Installed: written at once (the double refuses, so the step says why); not installed:
        // the choice waits for its download.
        EXPECT_EQ(ops.state().slot_pending.contains("write-typeset"), !installed);
        EXPECT_EQ(shown("write-slot-waiting-write-typeset"), !installed);
        fit_probe::check_sizes(&w, at + " chosen");
      }
    }
  }
}
