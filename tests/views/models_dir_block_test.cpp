// The storage tab's models-folder block, offscreen: which links each state offers, the gear and
// cancel rules for the status line, and PNGs of the confirming, running and failed states in both
// themes and both languages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <QThreadPool>
#include <filesystem>

#include "app/core/desktop.h"
#include "app/models_dir/ops.h"
#include "app/settings/ops.h"
#include "looks_probe.h"
#include "state_access.h"
#include "test_paths.h"
#include "views/frame.h"
#include "views/models_dir/block.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;

// Drives the models-folder block through a real window: each test opens Settings on the storage
// tab, puts a situation straight into the ModelsDirOps state, flushes so the window catches up,
// and then looks widgets up by object name. Clicks go the other way, from a mouse event on the
// widget to the state that the test reads back. Since state edits bypass the ops, a test has to
// set every field its situation depends on and flush before checking what is shown.
struct ModelsDirBlock : views_test::WindowTest {
  void SetUp() override {
    show_window(1280, 800);
    d.navigate(nav::Page::Settings);
    d.get<app::SettingsOps>().set_tab(nav::SettingsTab::Storage);
    flush();
  }
  // pictures() ends on the dark theme in English, so both settings are put back here.
  void TearDown() override {
    d.get<app::SettingsOps>().set_theme("light");
    d.get<app::SettingsOps>().set_language("zh");
  }
  app::ModelsDirState& state() { return app_test::edit(d.get<app::ModelsDirOps>()); }
  // False for a hidden widget and equally for an id that does not exist, so a renamed id would let
  // an EXPECT_FALSE pass unnoticed.
  bool shown(const char* id) {
    auto* x = w.findChild<QWidget*>(QString::fromLatin1(id));
    return x && x->isVisible();
  }
  // The ASSERT leaves only this helper: after a missing id the test is marked failed but runs on.
  void click(const char* id) {
    auto* x = w.findChild<QWidget*>(QString::fromLatin1(id));
    ASSERT_NE(x, nullptr) << id;
    QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
    flush();
  }
  void pictures(const std::string& name) {
    const auto out = std::filesystem::path(test_paths::OUTPUT_DIR) / "models-dir";
    std::filesystem::create_directories(out);
    auto* block = w.findChild<views::models_dir::Block*>("models-dir-block");
    ASSERT_NE(block, nullptr);
    // Four files per name, in the order light-zh, light-en, dark-zh, dark-en; "failed" starts with
    // failed-light-zh.png.
    for (bool light : {true, false})
      for (bool en : {false, true}) {
        d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
        d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
        flush();
        const auto file =
            out / (name + (light ? "-light" : "-dark") + (en ? "-en" : "-zh") + ".png");
        // The picture takes in the block's parent, while the looks check below covers the whole
        // window.
        EXPECT_TRUE(block->parentWidget()->grab().save(QString::fromStdString(file.string())));
        looks_probe::check_looks(block->window(), file.stem().string());
      }
  }
};

TEST_F(ModelsDirBlock, EachStateOffersItsLinks) {
  EXPECT_TRUE(shown("md-open"));
  EXPECT_FALSE(shown("md-choose"));
  click("md-gear");
  EXPECT_TRUE(shown("md-choose"));
  EXPECT_FALSE(shown("md-reset")) << "reset is only offered for a custom folder";
  state().source = "config";
  flush();
  EXPECT_TRUE(shown("md-reset"));
  state().source = "env";
  flush();
  EXPECT_FALSE(shown("md-choose"));
  EXPECT_TRUE(shown("md-cancel"));

  state().source = "config";
  // The last flag decides whether the start link shows: it is false here, and the next test's
  // plan, with true there, offers md-migrate-go.
  state().migrate.pending = app::MigratePlan{"/new", 3, 12.345, false, false};
  flush();
  EXPECT_FALSE(shown("md-migrate-go")) << "no start link without room at the target";
  EXPECT_TRUE(shown("md-no-space"));
  EXPECT_TRUE(shown("md-migrate-no"));
  // The size is shown to one decimal, so 12.345 must appear as 12.3.
  EXPECT_TRUE(w.findChild<QLabel*>("md-confirm")->text().contains("12.3"));
  click("md-migrate-no");
  EXPECT_FALSE(d.get<app::ModelsDirOps>().state().migrate.pending);
}

// A plan waiting for confirmation still offers a new choice: "Reset to default" asks the engine
// for the move back to the default, whose plan replaces the shown one.
TEST_F(ModelsDirBlock, APendingPlanCanBeReplacedByANewChoice) {
  click("md-gear");
  state().source = "config";
  state().migrate.pending = app::MigratePlan{"/mnt/other", 3, 12.345, false, true};
  flush();
  EXPECT_TRUE(shown("md-migrate-go"));
  EXPECT_TRUE(shown("md-migrate-no"));
  EXPECT_TRUE(shown("md-choose"));
  EXPECT_TRUE(shown("md-reset"));
  click("md-reset");
  const auto& s = d.get<app::ModelsDirOps>().state();
  // The plan set above already satisfies has_value(), so the wait alone does not prove a new plan
  // came; the target and to_default checks below do.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        flush();
        return !s.busy && s.migrate.pending.has_value();
      },
      10000));
  EXPECT_EQ(s.migrate.pending->target, "default");
  EXPECT_TRUE(s.migrate.pending->to_default);
  EXPECT_TRUE(shown("md-migrate-go"));
}

TEST_F(ModelsDirBlock, GearKeepsTheMessageCancelClearsIt) {
  state().msg = i18n::Message::verbatim("done");
  flush();
  EXPECT_TRUE(shown("md-line"));
  click("md-gear");
  EXPECT_FALSE(d.get<app::ModelsDirOps>().state().msg) << "opening the panel clears the result";
  state().msg = i18n::Message::verbatim("again");
  // The panel is already open, so this click closes it, and closing must leave the message alone.
  click("md-gear");
  EXPECT_EQ(d.get<app::ModelsDirOps>().state().msg, i18n::Message::verbatim("again"));
  click("md-gear");
  click("md-cancel");
  EXPECT_FALSE(d.get<app::ModelsDirOps>().state().msg);
}

TEST_F(ModelsDirBlock, PicturesOfConfirmingRunningAndFailed) {
  click("md-gear");
  state().source = "config";
  state().models_dir = "/data/models";
  state().migrate.pending = app::MigratePlan{"/mnt/big", 3, 12.345, false, true};
  flush();
  pictures("confirming");
  // The plan is dropped before the run starts, so the pictures show the running state without the
  // confirmation.
  state().migrate.pending.reset();
  state().migrate.running = true;
  state().migrate.progress = serve::MigrateProgress{"42", "beta-asr"};
  flush();
  views_test::settle_layouts();
  {
    // While the move runs the header row (4 px of room under its content), the line and the bar
    // stand 8 px apart.
    const auto find = [&](const char* id) {
      return w.findChild<QWidget*>(QString::fromLatin1(id));
    };
    // Measured in window coordinates, so widgets with different parents can be compared.
    const auto top = [&](const char* id) { return find(id)->mapTo(&w, QPoint(0, 0)).y(); };
    const auto bottom = [&](const char* id) { return top(id) + find(id)->height(); };
    // The taller of the two header items sets the row's end: with bottoms at 200 and 196, the line
    // must start at 212.
    EXPECT_EQ(top("md-line") - std::max(bottom("md-gear"), bottom("md-source")), 4 + 8);
    EXPECT_EQ(top("md-progress") - bottom("md-line"), 8);
  }
  pictures("running");
  state().migrate.running = false;
  state().migrate.progress.reset();
  state().msg = i18n::Message::tr("settings.models_dir.migrate_failed");
  flush();
  pictures("failed");
}

}  // namespace
