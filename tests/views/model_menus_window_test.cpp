// Every row of every model row menu clicked where a user clicks, through the window (the layer
// under an open menu takes what lies outside it), with model names long in both scripts, at the
// smallest window and a large one, in both languages: each row is seen whole in the window and
// does what it says.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/bench/ops.h"
#include "app/catalog/ops.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/finetune/ops.h"
#include "app/import/ops.h"
#include "app/model_menus/ops.h"
#include "app/model_params/ops.h"
#include "app/models/ops.h"
#include "app/settings/ops.h"
#include "state_access.h"
#include "texts/i18n.h"
#include "window_driver.h"

namespace model_menus_window_test {

namespace {

using namespace vestral_desktop;

// Runs one table of menus through four rounds of window size and language. Each menu names its
// trigger, its popup key, its tab and an ordered list of steps; the fixture opens the menu, checks
// and clicks the row, then polls a condition on the live state. Steps lean on what the step before
// left behind, such as an open menu or an armed removal, so their order matters. Removals are
// armed and then declined, which keeps the same models for the later rounds.
const std::string LONG_ZH = "一个名字非常非常长的本地微调对话模型第七版加长再加长的名称";
const std::string LONG_EN =
    "A fine-tuned conversation model with a really quite remarkably long name, seventh edition";

struct ModelMenusWindow : views_test::WindowTest {
  std::vector<std::string> revealed;
  // Read when the fixture is constructed, before a round switches the language, so TearDown can
  // put the global back.
  bool was_en = i18n::EN;

  void SetUp() override {
    // Paths handed to the hook are recorded here, and the "open" rows are judged by them.
    app::ModelMenusOps::set_reveal_for_tests(
        [this](const std::string& p) { revealed.push_back(p); });
    show_window(800, 500);
    QApplication::setActiveWindow(&w);
    d.navigate(nav::Page::Models);
    ASSERT_TRUE(wait_for([&] {
      const auto& c = d.get<app::CatalogOps>().state();
      return c.loaded && !c.installed_ids.empty();
    }));
  }
  void TearDown() override {
    // The hook captures this fixture, so it must be emptied before the fixture is destroyed.
    app::ModelMenusOps::set_reveal_for_tests({});
    d.get<app::ModelParamsOps>().close();
    d.get<app::BenchOps>().close();
    i18n::EN = was_en;
    flush();
  }
  bool wait_for(const std::function<bool()>& done) {
    // The condition is tested before each pass, so one that already holds costs nothing. With a
    // busy pool the waits add up to about 8 seconds (400 times 20 ms); an idle pool returns at
    // once and the passes go by much faster.
    for (int i = 0; i < 400 && !done(); ++i) {
      app::work_pool().waitForDone(20);
      flush();
    }
    // Asked once more, because the last flush may have made it true.
    return done();
  }
  const std::optional<std::string>& popup() { return d.get<app::ModelsOps>().state().model_popup; }
  // Brings the row's "⋯" into view and opens its menu with a click through the window.
  void open_menu(const std::string& trigger, const std::string& key) {
    // A menu left open by the previous step is kept as it is, since rows like the declining one
    // exist only in the state that step produced.
    if (popup() != key) {
      const QString t = QString::fromStdString(trigger);
      // The row may stand on a later page of the list.
      for (int i = 0; i < 6 && !shown(t) && shown("mine-page-next"); ++i)
        drive.click_seen("mine-page-next");
      ASSERT_TRUE(wait_for([&] { return shown(t); })) << trigger;
      // Scrolls with an 80 pixel vertical margin, and the flush lets the new position settle
      // before the click.
      w.content()->ensureWidgetVisible(find(QString::fromStdString(trigger)), 0, 80);
      flush();
      drive.click_seen(QString::fromStdString(trigger));
    }
    ASSERT_EQ(popup(), key) << trigger;
  }
  // The row is seen whole inside the window, and a click on it reaches it.
  void tap(const std::string& row) {
    QWidget* x = find(QString::fromStdString(row));
    ASSERT_NE(x, nullptr) << row;
    ASSERT_TRUE(x->isVisibleTo(&w)) << row;
    const QRect at(x->mapTo(&w, QPoint()), x->size());
    EXPECT_TRUE(w.rect().contains(at)) << row << " reaches out of the window";
    // Lying within the window's rectangle is not enough: a parent can still clip the row, and then
    // the visible region is smaller than the row itself.
    EXPECT_EQ(x->visibleRegion().boundingRect(), x->rect()) << row << " is cut";
    drive.click_seen(QString::fromStdString(row));
  }
};

struct Step {
  const char* row;             // the row clicked, with {} for the menu's own part of the ids
  std::function<bool()> done;  // what the click did
  // Optional clean-up, run once the condition has been waited for; left empty when the next step
  // needs the state as it stands.
  std::function<void()> after = {};
};

TEST_F(ModelMenusWindow, EveryRowClickedThroughTheWindowWithLongNames) {
  d.get<app::ImportOps>().imported_refresh_models();
  ASSERT_TRUE(wait_for([&] { return !d.get<app::ImportOps>().state().imported.empty(); }));
  // A model of no capability; the engine's own list comes back with each refresh, so it is put
  // back before each click.
  const auto seed_orphan = [&] {
    auto& c = app_test::edit(d.get<app::CatalogOps>());
    // Adds the model only when its id is absent, so repeated calls make no duplicates.
    if (std::none_of(c.models.begin(), c.models.end(),
                     [](const data::CatalogModel& m) { return m.id == "odd-1"; })) {
      data::CatalogModel m;
      m.id = "odd-1";
      m.family = "odd";
      m.category = "weird";
      m.storage_dir = "/store/odd-1";
      c.models.push_back(m);
    }
    c.installed_ids.insert("odd-1");
  };
  // Gives an empty string when the import is not listed, and the assertion below then stops the
  // test before the table uses the path.
  const std::string imported_path = [&] {
    for (const auto& m : d.get<app::ImportOps>().state().imported)
      if (m.id == "imp-old-1b") return m.gguf_path;
    return std::string();
  }();
  ASSERT_FALSE(imported_path.empty());
  auto& bench = d.get<app::BenchOps>();
  auto& params = d.get<app::ModelParamsOps>();
  const auto& models = d.get<app::ModelsOps>().state();
  struct Menu {
    const char* what;
    const char* trigger;
    const char* key;
    const char* tab;  // the tab of the my-models list that lists the row
    std::vector<Step> steps;
  };
  const auto params_for = [&](const std::string& model) {
    // The model is captured by value because the parameter is gone by the time the condition is
    // polled.
    return [&, model] { return params.state().panel && params.state().panel->model == model; };
  };
  const auto close_params = [&] { drive.click_seen("params-close"); };
  const auto bench_for = [&](const std::string& model) {
    return [&, model] { return bench.state().model == model && shown("modal-bench"); };
  };
  const auto close_bench = [&] { bench.close(); };
  const auto reveals = [&](const std::string& folder) {
    // The newest path must match and the menu must have closed; older paths stay in the vector.
    return [&, folder] { return !revealed.empty() && revealed.back() == folder && !popup(); };
  };
  const auto armed = [&](const std::string& id) {
    // Asking for confirmation keeps the menu open, so the next step can click the declining row in
    // it.
    return [&, id] { return models.confirm_remove == id && popup(); };
  };
  const auto disarmed = [&] { return !models.confirm_remove && popup(); };
  const std::vector<Menu> menus{
      {"a fine-tuned model",
       "more-btn-my-chat-ft-1",
       "more-my-chat-ft-1",
       "mine-tab-exclusive",
       {{"my-chat-bench-ft-1", bench_for("ft-1"), close_bench},
        {"my-params-chat-ft-1", params_for("/tuned/ft-1.gguf"), close_params},
        {"my-open-chat-ft-1", reveals("/tuned")},
        {"my-rm-chat-ft-1", armed("ft-1")},
        {"my-rm-no-chat-ft-1", disarmed}}},
      {"an imported model",
       "more-btn-imp-chat-imp-old-1b",
       "more-imp-chat-imp-old-1b",
       "mine-tab-exclusive",
       {{"imp-chat-bench-imp-old-1b", bench_for("imp-old-1b"), close_bench},
        {"imp-params-chat-imp-old-1b", params_for(imported_path), close_params},
        {"imp-capedit-chat-imp-old-1b", [&] { return shown("cap-back-imp-old-1b"); }},
        {"cap-back-imp-old-1b", [&] { return shown("imp-capedit-chat-imp-old-1b"); }},
        {"imp-open-chat-imp-old-1b", reveals("/models")},
        {"imp-rm-chat-imp-old-1b", armed("imp-old-1b")},
        {"imp-rm-no-chat-imp-old-1b", disarmed}}},
      {"an unrecognised model",
       "more-btn-orphan-odd-1",
       "more-orphan-odd-1",
       "mine-tab-downloaded",
       {{"orphan-open-odd-1", reveals("/store/odd-1")},
        {"orphan-rm-odd-1", armed("odd-1")},
        {"orphan-rm-no-odd-1", disarmed}}},
      {"a catalog model",
       "more-btn-mine-chat-chatter-3b",
       "more-mine-chat-chatter-3b",
       "mine-tab-inuse",
       {{"mdl-chat-bench-chatter-3b", bench_for("chatter-3b"), close_bench},
        {"mdl-params-chat-chatter-3b", params_for("chatter-3b"), close_params},
        {"mdl-open-chat-chatter-3b", [&] { return !revealed.empty() && !popup(); }},
        {"mdl-rm-chat-chatter-3b", armed("chatter-3b")},
        {"mdl-rm-no-chat-chatter-3b", disarmed}}},
  };
  // Two sizes and two languages make 4 rounds; the table holds 5 + 7 + 3 + 5 = 20 steps, so 80 row
  // clicks in all.
  for (const QSize size : {QSize(800, 500), QSize(2560, 1440)}) {
    w.resize(size);
    flush();
    for (const bool en : {false, true}) {
      d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
      {
        // Names as long as users give them, in the language of the round.
        auto& ft = app_test::edit(d.get<app::FinetuneOps>());
        // Drops the previous round's entry, so ft-1 is listed once, under the name for this
        // language.
        ft.ft_models.clear();
        data::finetune::FtModel m;
        m.id = "ft-1";
        m.name = en ? LONG_EN : LONG_ZH;
        m.category = "chat";
        m.path = "/tuned/ft-1.gguf";
        m.installed = true;
        ft.ft_models.push_back(m);
        // Only the name changes; the ids and path stay, so the table's row ids and expected path
        // still hold.
        for (auto& imp : app_test::edit(d.get<app::ImportOps>()).imported)
          imp.name = (en ? LONG_EN : LONG_ZH) + " (imported)";
      }
      flush();
      for (const Menu& menu : menus) {
        SCOPED_TRACE(std::string(menu.what) + " at " + std::to_string(size.width()) +
                     (en ? " en" : " zh"));
        d.navigate(nav::Page::Models);
        flush();
        // An unset choice counts as false, and the click is then skipped.
        if (d.get<app::ModelsOps>().state().models_discover.value_or(false))
          drive.click_seen("models-view-mine");
        if (shown(menu.tab)) drive.click_seen(menu.tab);
        flush();
        for (const Step& step : menu.steps) {
          SCOPED_TRACE(step.row);
          // Seeded and flushed before the menu opens, so the row exists even if a refresh replaced
          // the list during the last step.
          seed_orphan();
          flush();
          open_menu(menu.trigger, menu.key);
          // A failed assertion inside the helper leaves only the helper, so the test has to stop
          // itself here.
          if (HasFatalFailure()) return;
          tap(step.row);
          EXPECT_TRUE(wait_for(step.done)) << step.row << " did not do what it says";
          // Runs even when the condition failed, so a dialog left open does not cover the next
          // row.
          if (step.after) step.after();
          flush();
        }
        // Every step list ends with a declined removal, which leaves the menu open; it is
        // dismissed so the next menu starts from a closed one.
        if (popup()) drive.click_seen("models-popup-dismiss");
        EXPECT_FALSE(popup());
      }
    }
  }
}

}  // namespace

}  // namespace model_menus_window_test
