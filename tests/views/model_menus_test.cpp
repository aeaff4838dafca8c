// The model row menus and the parameters dialog against the engine double: every menu entry of
// the catalog, imported, fine-tuned and unrecognised rows runs its call (speed test, folder,
// removal with its in-menu confirmation, fine-tuned deletion, capability change), the popup goes
// with a click elsewhere, and the parameters dialog loads, saves in field order (stopping at the
// first refusal), refuses option-like values, resets, and keeps the speech switches in
// desktop.toml. A gallery shows each menu and the dialog's states in both themes and languages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QThreadPool>
#include <QWheelEvent>
#include <filesystem>

#include "app/bench/ops.h"
#include "app/catalog/ops.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/defaults/ops.h"
#include "app/downloads/ops.h"
#include "app/engine/ops.h"
#include "app/finetune/ops.h"
#include "app/import/ops.h"
#include "app/model_menus/ops.h"
#include "app/model_params/ops.h"
#include "app/models/ops.h"
#include "app/selection/ops.h"
#include "app/settings/ops.h"
#include "app/write/ops.h"
#include "double_log.h"
#include "looks_probe.h"
#include "prefs/config.h"
#include "serve/config_calls.h"
#include "serve/runners.h"
#include "state_access.h"
#include "test_paths.h"
#include "texts/i18n.h"
#include "ui/paint.h"
#include "views/frame.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;
using views_test::double_called;
using views_test::double_calls;

struct ModelMenus : views_test::WindowTest {
  std::vector<std::string> revealed;
  size_t log_start = 0;  // the double's log is shared by every test of the run

  void SetUp() override {
    std::filesystem::remove(std::filesystem::path(std::getenv("HOME")) / ".orvalis" /
                            "double-model-params.json");
    log_start = double_calls().size();
    app::ModelMenusOps::set_reveal_for_tests(
        [this](const std::string& p) { revealed.push_back(p); });
    d.get<app::SettingsOps>().set_language("en");
    show_window(1280, 900);
    d.navigate(nav::Page::Models);
    ASSERT_TRUE(wait([&] {
      return d.get<app::CatalogOps>().state().loaded &&
             !d.get<app::CatalogOps>().state().installed_ids.empty();
    }));
  }
  void TearDown() override {
    log_start = double_calls().size();
    app::ModelMenusOps::set_reveal_for_tests({});
    for (const char* v : {"ORVALIS_DOUBLE_PARAMS_SET_FAIL", "ORVALIS_DOUBLE_PARAMS_SHOW_FAIL"})
      serve::engine::set_env_var(v, std::nullopt);
    d.get<app::SettingsOps>().set_theme("light");
    d.get<app::SettingsOps>().set_language("zh");
    flush();
  }
  void flush() {
    for (int i = 0; i < 3; ++i) {
      // The client's own pool runs its engine calls: a refresh still in flight would land later
      // and replace what a test seeded.
      app::work_pool().waitForDone(3000);
      QCoreApplication::processEvents();
    }
    d.render();
    QCoreApplication::processEvents();
  }
  bool wait(const std::function<bool()>& done, int ms = 8000) {
    for (int waited = 0; waited < ms; waited += 20) {
      flush();
      if (done()) {
        // What made it true may have landed after the last drawing; new widgets show on the
        // turn after they were added.
        d.render();
        QCoreApplication::processEvents();
        return true;
      }
      QTest::qWait(20);
    }
    return done();
  }
  QWidget* find(const std::string& id) { return w.findChild<QWidget*>(QString::fromStdString(id)); }
  bool shown(const std::string& id) {
    QWidget* x = find(id);
    return x && x->isVisibleTo(&w);
  }
  void click(const std::string& id) {
    QWidget* x = find(id);
    ASSERT_NE(x, nullptr) << id;
    ASSERT_TRUE(x->isVisibleTo(&w)) << id;
    QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
    flush();
  }
  QString text(const std::string& id) {
    if (auto* b = qobject_cast<QAbstractButton*>(find(id))) return b->text();
    if (auto* l = qobject_cast<QLabel*>(find(id))) return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(find(id))) return e->text();
    return {};
  }
  void type(const std::string& id, const QString& t) {
    auto* e = qobject_cast<QLineEdit*>(find(id));
    ASSERT_NE(e, nullptr) << id;
    e->setFocus();
    e->selectAll();
    if (t.isEmpty())
      QTest::keyClick(e, Qt::Key_Delete);
    else
      QTest::keyClicks(e, t);
    flush();
  }
  void load_imported() {
    d.get<app::ImportOps>().imported_refresh_models();
    ASSERT_TRUE(wait([&] { return !d.get<app::ImportOps>().state().imported.empty(); }));
  }
  const std::optional<std::string>& popup() { return d.get<app::ModelsOps>().state().model_popup; }
  // A floating layer casts its own soft shadow: a shown sibling just around it, reaching further
  // down.
  bool casts_shadow(const std::string& id) {
    QWidget* x = find(id);
    if (!x || !x->parentWidget()) return false;
    for (auto* s : x->parentWidget()->findChildren<ui::CastShadow*>(Qt::FindDirectChildrenOnly))
      if (s->isVisible() && s->geometry().contains(x->geometry()) &&
          x->geometry().adjusted(-40, -40, 40, 40).contains(s->geometry()) &&
          s->geometry().bottom() > x->geometry().bottom() + 8)
        return true;
    return false;
  }
  const app::ParamsPanel* panel() {
    const auto& p = d.get<app::ModelParamsOps>().state().panel;
    return p ? &*p : nullptr;
  }
  bool loaded() { return panel() && panel()->show == app::ShowState::Loaded && !panel()->busy; }
  // The scrolled rows sit on the card itself: the empty strip right of the rows has the colour
  // of the card's padding beside them, in both themes.
  void expect_params_body_on_card() {
    QWidget* card = find("params-card");
    QWidget* body = find("params-body");
    ASSERT_TRUE(card && body);
    for (bool light : {true, false}) {
      d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
      flush();
      const QImage shot = w.grab().toImage();
      const QPoint strip = body->mapTo(&w, QPoint(body->width() - 2, body->height() / 2));
      const QPoint pad(card->mapTo(&w, QPoint(8, 0)).x(), strip.y());
      EXPECT_EQ(shot.pixelColor(strip).name().toStdString(),
                shot.pixelColor(pad).name().toStdString())
          << (light ? "light" : "dark");
    }
    d.get<app::SettingsOps>().set_theme("light");
    flush();
  }
  // The card grows with its rows up to 88 % of the window's height; only then does it scroll.
  void expect_params_card_fits_window() {
    QWidget* card = find("params-card");
    auto* scroll = qobject_cast<QAbstractScrollArea*>(find("params-body-scroll"));
    ASSERT_TRUE(card && scroll);
    const int cap = static_cast<int>(w.height() * 0.88);
    EXPECT_LE(card->height(), cap);
    if (scroll->verticalScrollBar()->maximum() > 0) {
      EXPECT_GE(card->height(), cap - 2) << "the body scrolls while the card could grow";
    }
  }
  void gallery(const std::string& name) {
    const auto dir = std::filesystem::path(test_paths::OUTPUT_DIR) / "pages";
    std::filesystem::create_directories(dir);
    for (bool light : {true, false})
      for (bool en : {false, true}) {
        d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
        d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
        flush();
        QTest::qWait(10);
        flush();
        const std::string file =
            name + "-" + (light ? "light" : "dark") + "-" + (en ? "en" : "zh") + ".png";
        w.grab().save(QString::fromStdString((dir / file).string()));
        looks_probe::check_looks(&w, file);
      }
    d.get<app::SettingsOps>().set_theme("light");
    d.get<app::SettingsOps>().set_language("en");
    flush();
  }
};

TEST_F(ModelMenus, CatalogMenuRowsSpeedTestFolderAndClickAway) {
  ASSERT_TRUE(wait([&] { return shown("more-btn-mine-chat-chatter-3b"); }));
  EXPECT_FALSE(shown("mdl-chat-bench-chatter-3b")) << "a closed menu builds no rows";
  click("more-btn-mine-chat-chatter-3b");
  EXPECT_EQ(popup(), "more-mine-chat-chatter-3b");
  ASSERT_TRUE(shown("models-popup-dismiss"));
  EXPECT_TRUE(casts_shadow("popup-more-mine-chat-chatter-3b"));
  // The double's chat default is this model: the first row is the current look, without an id.
  EXPECT_FALSE(find("mdl-setdefault-chat-chatter-3b"));
  EXPECT_FALSE(find("mdl-chat-chatter-3b-SetDefault-muted"));
  EXPECT_TRUE(shown("mdl-chat-bench-chatter-3b"));
  EXPECT_TRUE(shown("mdl-params-chat-chatter-3b"));
  EXPECT_TRUE(shown("mdl-open-chat-chatter-3b"));
  EXPECT_TRUE(shown("mdl-rm-chat-chatter-3b"));
  gallery("models-menu-catalog");

  // A click anywhere else closes it.
  click("models-popup-dismiss");
  EXPECT_FALSE(popup());
  EXPECT_FALSE(shown("mdl-chat-bench-chatter-3b"));

  click("more-btn-mine-chat-chatter-3b");
  click("mdl-open-chat-chatter-3b");
  EXPECT_FALSE(popup());
  ASSERT_EQ(revealed.size(), 1u);
  EXPECT_TRUE(revealed[0].ends_with("/chatter-3b")) << revealed[0];

  // The speed test entry opens the speed test dialog for this model.
  click("more-btn-mine-chat-chatter-3b");
  click("mdl-chat-bench-chatter-3b");
  EXPECT_FALSE(popup());
  EXPECT_EQ(d.get<app::BenchOps>().state().model, "chatter-3b");
  EXPECT_TRUE(shown("modal-bench"));
}

TEST_F(ModelMenus, RemovalIsConfirmedInsideTheMenuAndRunsRm) {
  ASSERT_TRUE(wait([&] { return shown("more-btn-mine-chat-chatter-3b"); }));
  click("more-btn-mine-chat-chatter-3b");
  click("mdl-rm-chat-chatter-3b");
  EXPECT_EQ(popup(), "more-mine-chat-chatter-3b") << "arming keeps the menu open";
  EXPECT_TRUE(shown("mdl-rm-yes-chat-chatter-3b"));
  gallery("models-menu-remove-confirm");
  click("mdl-rm-no-chat-chatter-3b");
  EXPECT_TRUE(shown("mdl-rm-chat-chatter-3b")) << "cancel disarms";
  click("mdl-rm-chat-chatter-3b");
  click("models-popup-dismiss");
  EXPECT_FALSE(d.get<app::ModelsOps>().state().confirm_remove) << "a click away disarms too";

  // While another removal runs a confirm changes nothing and the confirmation stays.
  app_test::edit(d.get<app::DownloadsOps>()).removing = "other";
  click("more-btn-mine-chat-chatter-3b");
  click("mdl-rm-chat-chatter-3b");
  click("mdl-rm-yes-chat-chatter-3b");
  EXPECT_TRUE(shown("mdl-rm-yes-chat-chatter-3b"));
  EXPECT_FALSE(double_called("rm chatter-3b"));
  app_test::edit(d.get<app::DownloadsOps>()).removing.reset();
  flush();
  click("mdl-rm-yes-chat-chatter-3b");
  EXPECT_FALSE(popup());
  EXPECT_TRUE(wait([&] { return double_called("rm chatter-3b"); }));
}

TEST_F(ModelMenus, ImportedMenuChangesTheCapabilityAndReloadsTheList) {
  load_imported();
  click("mine-tab-exclusive");
  ASSERT_TRUE(wait([&] { return shown("more-btn-imp-chat-imp-old-1b"); }));
  click("more-btn-imp-chat-imp-old-1b");
  for (const char* id :
       {"imp-chat-bench-imp-old-1b", "imp-params-chat-imp-old-1b", "imp-capedit-chat-imp-old-1b",
        "imp-open-chat-imp-old-1b", "imp-rm-chat-imp-old-1b"})
    EXPECT_TRUE(shown(id)) << id;
  gallery("models-menu-imported");
  click("imp-open-chat-imp-old-1b");
  ASSERT_EQ(revealed.size(), 1u);
  EXPECT_EQ(revealed[0], "/models");

  click("more-btn-imp-chat-imp-old-1b");
  click("imp-capedit-chat-imp-old-1b");
  EXPECT_TRUE(shown("cap-back-imp-old-1b"));
  {
    // The current capability carries its mark at the far end of the row, the others none.
    const auto mark_of = [&](const std::string& id) -> QLabel* {
      for (auto* l : find(id)->findChildren<QLabel*>())
        if (l->text() == QStringLiteral("✓") && l->isVisibleTo(&w)) return l;
      return nullptr;
    };
    QWidget* current = find("cap-chat-imp-old-1b");
    QLabel* mark = mark_of("cap-chat-imp-old-1b");
    ASSERT_NE(mark, nullptr);
    EXPECT_GE(mark->geometry().right(), current->width() - 16) << "at the row's far end";
    EXPECT_FALSE(text("cap-chat-imp-old-1b").contains(QStringLiteral("✓")));
    EXPECT_EQ(mark_of("cap-translate-imp-old-1b"), nullptr);
    EXPECT_EQ(mark->font().pixelSize(), 12) << "the mark is extra small";
    // It is drawn in the accent, like the row's text, in both themes.
    for (bool light : {true, false}) {
      d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
      flush();
      QLabel* drawn = mark_of("cap-chat-imp-old-1b");
      ASSERT_NE(drawn, nullptr);
      const QImage shot = w.grab().toImage();
      const QPoint at = drawn->mapTo(&w, QPoint());
      int bluest = -255;
      for (int x = 0; x < drawn->width(); ++x)
        for (int y = 0; y < drawn->height(); ++y) {
          const QColor c = shot.pixelColor(at + QPoint(x, y));
          bluest = std::max(bluest, c.blue() - c.red());
        }
      EXPECT_GT(bluest, 40) << (light ? "light" : "dark");
      // The deep accent of the current choice, not the lighter accent of links.
      const QColor want = light ? QColor("#22417e") : QColor("#4569b8");
      EXPECT_EQ(drawn->palette().color(QPalette::WindowText).name(), want.name())
          << (light ? "light" : "dark");
    }
    d.get<app::SettingsOps>().set_theme("light");
    flush();
  }
  gallery("models-menu-cap-editor");
  const auto before = double_calls();
  const size_t lists = std::count(before.begin(), before.end(), std::string("--json import list"));
  click("cap-translate-imp-old-1b");
  EXPECT_FALSE(popup());
  EXPECT_TRUE(wait([&] { return double_called("import set-capability imp-old-1b translate"); }));
  EXPECT_TRUE(wait([&] {
    const auto c = double_calls();
    return static_cast<size_t>(std::count(c.begin(), c.end(), "--json import list")) > lists;
  })) << "the list is read again after the change";

  // The speed test entry uses the imported model's own prefix.
  click("more-btn-imp-chat-imp-old-1b");
  click("imp-chat-bench-imp-old-1b");
  EXPECT_EQ(d.get<app::BenchOps>().state().model, "imp-old-1b");
  EXPECT_TRUE(shown("modal-bench"));
}

TEST_F(ModelMenus, ImportedRemovalWaitsForARunningOneAndSaysSo) {
  load_imported();
  click("mine-tab-exclusive");
  ASSERT_TRUE(wait([&] { return shown("more-btn-imp-chat-imp-old-1b"); }));
  app_test::edit(d.get<app::DownloadsOps>()).removing = "other";
  click("more-btn-imp-chat-imp-old-1b");
  click("imp-rm-chat-imp-old-1b");
  click("imp-rm-yes-chat-imp-old-1b");
  EXPECT_EQ(popup(), "more-imp-chat-imp-old-1b") << "the confirmation is not dropped";
  EXPECT_EQ(d.get<app::ModelsOps>().state().confirm_remove, "imp-old-1b");
  EXPECT_TRUE(shown("imp-rm-yes-chat-imp-old-1b"));
  const QString note = QString::fromUtf8(i18n::tr("models.removing"));
  const auto says_so = [&] {
    for (QLabel* l : w.findChildren<QLabel*>())
      if (l->isVisibleTo(&w) && l->text() == note) return true;
    return false;
  };
  EXPECT_TRUE(says_so()) << "the waiting confirmation says a removal runs";
  app_test::edit(d.get<app::DownloadsOps>()).removing.reset();
  flush();
  EXPECT_TRUE(shown("imp-rm-yes-chat-imp-old-1b"));
  EXPECT_FALSE(says_so()) << "nothing runs any more";
}

TEST_F(ModelMenus, FineTunedDeletionRunsOnceAtATime) {
  auto& ft = app_test::edit(d.get<app::FinetuneOps>());
  ft.ft_models.clear();
  data::finetune::FtModel m;
  m.id = "ft-1";
  m.name = "Tuned";
  m.category = "chat";
  m.path = "/tuned/ft-1.gguf";
  m.installed = true;
  ft.ft_models.push_back(m);
  flush();
  click("mine-tab-exclusive");
  ASSERT_TRUE(wait([&] { return shown("more-btn-my-chat-ft-1"); }));
  click("more-btn-my-chat-ft-1");
  EXPECT_TRUE(shown("my-setdefault-chat-ft-1"));
  EXPECT_TRUE(shown("my-chat-bench-ft-1"));
  gallery("models-menu-finetuned");
  click("my-rm-chat-ft-1");
  ASSERT_TRUE(shown("my-rm-yes-chat-ft-1"));
  // Confirmed: the deletion starts and the menu closes; a second confirm while it runs is
  // refused, and the reopened menu says the removal is under way.
  auto& menus = d.get<app::ModelMenusOps>();
  menus.confirm_ft_remove("ft-1");
  EXPECT_FALSE(popup());
  EXPECT_TRUE(d.get<app::FinetuneOps>().state().ft_deleting.contains("ft-1"));
  d.get<app::ModelsOps>().toggle_model_popup("more-my-chat-ft-1");
  menus.arm_remove("ft-1");
  menus.confirm_ft_remove("ft-1");
  EXPECT_EQ(popup(), "more-my-chat-ft-1") << "the refused confirm keeps the menu";
  d.render();
  EXPECT_FALSE(shown("my-rm-yes-chat-ft-1"));
  EXPECT_FALSE(shown("my-rm-chat-ft-1"));
  ASSERT_TRUE(wait([&] { return d.get<app::FinetuneOps>().state().ft_deleting.empty(); }));
  const auto calls = double_calls();
  EXPECT_EQ(
      std::count(calls.begin() + static_cast<long>(log_start), calls.end(), "finetune rm ft-1"), 1);
}

// While the writing-slot defaults are being written, a model file cannot be made the default:
// its row is greyed out, and comes back once the batch is over.
TEST_F(ModelMenus, SetDefaultWaitsForTheWritingSlotBatch) {
  auto& ft = app_test::edit(d.get<app::FinetuneOps>());
  ft.ft_models.clear();
  data::finetune::FtModel m;
  m.id = "ft-2";
  m.name = "Tuned";
  m.category = "chat";
  m.path = "/tuned/ft-2.gguf";
  m.installed = true;
  ft.ft_models.push_back(m);
  flush();
  click("mine-tab-exclusive");
  ASSERT_TRUE(wait([&] { return shown("more-btn-my-chat-ft-2"); }));
  // Where a row's text starts in the window: its first column of ink.
  const auto ink_left = [&](const char* id) {
    const QImage shot = w.grab().toImage();
    QWidget* row = find(id);
    const QPoint at = row->mapTo(&w, QPoint());
    const QColor ground = shot.pixelColor(at + QPoint(1, row->height() / 2));
    for (int x = 0; x < row->width(); ++x)
      for (int y = 0; y < row->height(); ++y)
        if (std::abs(shot.pixelColor(at + QPoint(x, y)).lightness() - ground.lightness()) > 60)
          return at.x() + x;
    return -1;
  };
  // The same label, active and then muted, starts at the same column.
  click("more-btn-my-chat-ft-2");
  ASSERT_TRUE(shown("my-setdefault-chat-ft-2"));
  const int active = ink_left("my-setdefault-chat-ft-2");
  ASSERT_GE(active, 0);
  click("more-btn-my-chat-ft-2");
  ASSERT_FALSE(popup());
  app_test::edit(d.get<app::WriteOps>()).slot_writing = true;
  click("more-btn-my-chat-ft-2");
  EXPECT_TRUE(shown("my-chat-ft-2-SetDefault-muted"));
  EXPECT_FALSE(shown("my-setdefault-chat-ft-2"));
  const int muted = ink_left("my-chat-ft-2-SetDefault-muted");
  EXPECT_LE(std::abs(muted - active), 1) << "muted at " << muted << ", active at " << active;
  {
    // It takes no click, so it neither shows the hand nor answers the pointer.
    QWidget* row = find("my-chat-ft-2-SetDefault-muted");
    EXPECT_EQ(row->cursor().shape(), Qt::ArrowCursor);
    const QImage rest = row->grab().toImage();
    looks_probe::point_at(row, true);
    EXPECT_EQ(row->grab().toImage(), rest) << "the muted row answers the pointer";
    looks_probe::point_at(row, false);
  }
  app_test::edit(d.get<app::WriteOps>()).slot_writing = false;
  flush();
  EXPECT_TRUE(shown("my-setdefault-chat-ft-2"));
  EXPECT_FALSE(shown("my-chat-ft-2-SetDefault-muted"));
}

TEST_F(ModelMenus, UnrecognisedModelMenuOpensItsFolderAndRemoves) {
  // The engine's own installed list comes back with every refresh, so this model lives only until
  // the next one: the refreshes of the start are let land first, and the steps below draw at once
  // instead of waiting for background work.
  flush();
  {
    auto& c = app_test::edit(d.get<app::CatalogOps>());
    data::CatalogModel m;
    m.id = "odd-1";
    m.family = "odd";
    m.category = "weird";
    m.storage_dir = "/store/odd-1";
    c.models.push_back(m);
    c.installed_ids.insert("odd-1");
  }
  const auto tap = [&](const std::string& id) {
    QWidget* x = find(id);
    if (!x || !x->isVisibleTo(&w)) return false;
    QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
    d.render();
    QCoreApplication::processEvents();  // new rows show on the next turn
    return true;
  };
  d.render();
  QCoreApplication::processEvents();
  ASSERT_TRUE(tap("mine-tab-downloaded"));
  for (int i = 0; i < 5 && !shown("more-btn-orphan-odd-1"); ++i) tap("mine-page-next");
  if (!tap("more-btn-orphan-odd-1")) {
    std::string names;
    for (auto* b : w.findChildren<QAbstractButton*>())
      if (b->objectName().startsWith("more-btn") || b->objectName().startsWith("mine-"))
        names += b->objectName().toStdString() + (b->isVisibleTo(&w) ? "+ " : "- ");
    FAIL() << names << d.get<app::ModelsOps>().state().mine_page;
  }
  EXPECT_TRUE(shown("orphan-rm-odd-1"));
  ASSERT_TRUE(tap("orphan-open-odd-1"));
  EXPECT_FALSE(popup());
  ASSERT_EQ(revealed.size(), 1u);
  EXPECT_EQ(revealed[0], "/store/odd-1");
  ASSERT_TRUE(tap("more-btn-orphan-odd-1"));
  ASSERT_TRUE(tap("orphan-rm-odd-1"));
  // The engine's rm can answer within one turn of the event loop, so the removal's start is read
  // right after the click, before any event runs.
  QWidget* yes = find("orphan-rm-yes-odd-1");
  ASSERT_TRUE(yes && yes->isVisibleTo(&w));
  QTest::mouseClick(yes, Qt::LeftButton, {}, yes->rect().center());
  EXPECT_EQ(d.get<app::DownloadsOps>().state().removing, "odd-1");
  EXPECT_TRUE(wait([&] { return double_called("rm odd-1"); }));
  EXPECT_TRUE(wait([&] { return !d.get<app::DownloadsOps>().state().removing; }));
}

// A model that fills the chat slot and a writing slot offers one set-default row per slot; a
// slot it cannot fill on this host is refused on the page where the click happened.
TEST_F(ModelMenus, SlotSubmenuListsEachSlotAndRefusesAnUnrunnableModelHere) {
  flush();
  {
    auto& c = app_test::edit(d.get<app::CatalogOps>());
    data::CatalogModel m;
    m.id = "duo-1";
    m.family = "duo";
    m.category = "chat";
    m.slots = {"chat", "write-proofread"};
    m.ready = true;
    c.models.push_back(m);
    c.installed_ids.insert("duo-1");
  }
  const auto tap = [&](const std::string& id) {
    QWidget* x = find(id);
    if (!x || !x->isVisibleTo(&w)) return false;
    QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
    d.render();
    QCoreApplication::processEvents();
    return true;
  };
  d.render();
  QCoreApplication::processEvents();
  ASSERT_TRUE(tap("mine-tab-downloaded"));
  for (int i = 0; i < 5 && !shown("more-btn-mine-chat-duo-1"); ++i) tap("mine-page-next");
  ASSERT_TRUE(tap("more-btn-mine-chat-duo-1"));
  const std::string base = "mdl-setdefault-chat-duo-1";
  EXPECT_EQ(text(base), QString::fromUtf8(i18n::tr("models.set_default")) + " ▸");
  EXPECT_FALSE(shown(base + "-chat")) << "folded until the trigger is clicked";
  ASSERT_TRUE(tap(base));
  ASSERT_TRUE(shown(base + "-chat"));
  {
    // The slot rows stand under the trigger, their text 12 px further in.
    const QImage shot = w.grab().toImage();
    const auto ink_x = [&](const std::string& id) {
      QWidget* x = find(id);
      const QRect r(x->mapTo(&w, QPoint()), x->size());
      const QColor ground = shot.pixelColor(r.left() + 1, r.center().y());
      for (int px = r.left(); px <= r.right(); ++px)
        for (int py = r.top(); py <= r.bottom(); ++py)
          if (std::abs(shot.pixelColor(px, py).lightness() - ground.lightness()) > 80) return px;
      return -1;
    };
    EXPECT_NEAR(ink_x(base + "-chat") - ink_x(base), 12, 2);
  }
  EXPECT_EQ(text(base + "-write-proofread"),
            QString::fromUtf8(i18n::tr("cap.name.write")) + " · " +
                QString::fromUtf8(i18n::tr("cap.write.mode.proofread")));
  ASSERT_TRUE(tap(base));
  EXPECT_FALSE(shown(base + "-chat")) << "the trigger folds it again";
  ASSERT_TRUE(tap(base));

  // The engine has since said this model needs a newer engine.
  for (auto& m : app_test::edit(d.get<app::CatalogOps>()).models)
    if (m.id == "duo-1") m.engine_supported = false;
  ASSERT_TRUE(tap(base + "-write-proofread"));
  EXPECT_FALSE(popup());
  const auto& sel = d.get<app::SelectionOps>().state();
  EXPECT_TRUE(sel.switch_error.has_value()) << "the refusal shows on the models page";
  EXPECT_EQ(sel.switch_error_domain, data::domain::Domain::chat);
  EXPECT_FALSE(d.get<app::WriteOps>().state().slot_notes.contains("write-proofread"));
  EXPECT_FALSE(d.get<app::WriteOps>().state().slot_pending.contains("write-proofread"));
}

// The slot the model already fills: its label and "✓" in the accent, not the pressed blue.
TEST_F(ModelMenus, TheCurrentSlotRowIsInTheAccent) {
  flush();
  {
    auto& c = app_test::edit(d.get<app::CatalogOps>());
    data::CatalogModel m;
    m.id = "duo-1";
    m.family = "duo";
    m.category = "chat";
    m.slots = {"chat", "write-proofread"};
    m.ready = true;
    c.models.push_back(m);
    c.installed_ids.insert("duo-1");
  }
  const auto tap = [&](const std::string& id) {
    QWidget* x = find(id);
    if (!x || !x->isVisibleTo(&w)) return false;
    QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
    d.render();
    QCoreApplication::processEvents();
    return true;
  };
  d.render();
  QCoreApplication::processEvents();
  ASSERT_TRUE(tap("mine-tab-downloaded"));
  for (int i = 0; i < 5 && !shown("more-btn-mine-chat-duo-1"); ++i) tap("mine-page-next");
  // A model in use moves up the list.
  app_test::edit(d.get<app::DefaultsOps>()).table.slots["chat"].run_id = "duo-1";
  d.render();
  QCoreApplication::processEvents();
  for (const char* tab : {"mine-tab-downloaded", "mine-tab-inuse"}) {
    if (shown("more-btn-mine-chat-duo-1")) break;
    tap(tab);
    for (int i = 0; i < 5 && !shown("more-btn-mine-chat-duo-1"); ++i) tap("mine-page-next");
  }

  ASSERT_TRUE(tap("more-btn-mine-chat-duo-1"));
  const std::string base = "mdl-setdefault-chat-duo-1";
  ASSERT_TRUE(tap(base));
  QWidget* row = nullptr;
  for (QWidget* x : w.findChildren<QWidget*>(QString::fromStdString(base + "-chat")))
    if (x->isVisibleTo(&w)) row = x;
  ASSERT_NE(row, nullptr);
  const auto labels = row->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 2);
  for (QLabel* l : labels) {
    SCOPED_TRACE(l->text().toStdString());
    EXPECT_EQ(l->palette().color(QPalette::WindowText).name().toStdString(), "#22417e");
  }
}

TEST_F(ModelMenus, ParamsEntryLoadsAndSaveSendsChangesInFieldOrder) {
  ASSERT_TRUE(wait([&] { return shown("more-btn-mine-chat-chatter-3b"); }));
  click("more-btn-mine-chat-chatter-3b");
  click("mdl-params-chat-chatter-3b");
  EXPECT_FALSE(popup());
  ASSERT_TRUE(panel());
  EXPECT_EQ(panel()->model, "chatter-3b");
  EXPECT_EQ(panel()->category, "chat");
  EXPECT_TRUE(shown("modal-params"));
  ASSERT_TRUE(wait([&] { return loaded(); }));
  EXPECT_TRUE(double_called("config model show chatter-3b --json"));
  EXPECT_EQ(text("param-temperature"), "0.7");
  EXPECT_TRUE(shown("thinking"));
  EXPECT_TRUE(shown("device"));
  {
    // The device group keeps 10 px between its lines: the choice and the hint under it.
    QWidget* choice = find("device");
    QLabel* when = nullptr;
    for (QLabel* l : find("modal-params")->findChildren<QLabel*>())
      if (l->isVisibleTo(&w) &&
          l->text() == QString::fromUtf8(i18n::tr("models.params.device_when")))
        when = l;
    ASSERT_TRUE(choice && when);
    EXPECT_EQ(
        when->mapTo(&w, QPoint(0, 0)).y() - choice->mapTo(&w, QPoint(0, choice->height())).y(), 10);
  }
  EXPECT_TRUE(shown("params-save"));
  views_test::expect_room_around_label(find("params-save"), 16, 8);
  {
    // The first open already shows the rows whole, up to the height where the body scrolls.
    QWidget* scroll = find("params-body-scroll");
    QWidget* body = find("params-body");
    ASSERT_TRUE(scroll && body);
    const int rows =
        body->hasHeightForWidth() ? body->heightForWidth(body->width()) : body->sizeHint().height();
    EXPECT_GE(scroll->height(), std::min(rows, 360)) << "rows of " << rows << " px";
    EXPECT_GT(find("params-card")->height(), 400);
  }
  for (bool en : {true, false}) {
    // Every label and source tag shows whole on one line, left of its input: a pair too long
    // for the label cell puts the tag under the label rather than breaking either.
    d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
    flush();
    for (auto* input : find("params-body")->findChildren<QLineEdit*>()) {
      if (!input->objectName().startsWith("param-") || !input->isVisibleTo(&w)) continue;
      QWidget* row = input->parentWidget()->parentWidget();
      const int input_left = input->parentWidget()->geometry().left();
      for (auto* l : row->findChildren<QLabel*>()) {
        if (!l->isVisibleTo(&w) || l->text().isEmpty()) continue;
        SCOPED_TRACE(l->text().toStdString());
        EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(l->text()));
        EXPECT_LT(l->height(), 2 * l->fontMetrics().height()) << "one line";
        EXPECT_LE(l->geometry().right(), input_left);
      }
    }
  }
  gallery("models-params-loaded");
  // While a save runs the choice rows are disabled (and draw no list); the other buttons stay.
  app_test::edit(d.get<app::ModelParamsOps>()).panel->busy = true;
  flush();
  ASSERT_NE(find("thinking"), nullptr);
  EXPECT_FALSE(find("thinking")->isEnabled());
  EXPECT_TRUE(find("params-save")->isEnabled());
  gallery("models-params-busy");
  {
    // Switched to the dark theme while the dialog shows: the subtitle and the resets take the
    // dark muted colour, and the disabled choice's arrow is as faded as the rest of its trigger.
    d.get<app::SettingsOps>().set_theme("dark");
    flush();
    const QImage shot = w.grab().toImage();
    // The lightest pixel of a widget's text on the dark card.
    const auto lightest = [&](const std::string& id) {
      QWidget* x = find(id);
      EXPECT_NE(x, nullptr) << id;
      QColor best(Qt::black);
      if (!x) return best;
      const QRect r(x->mapTo(&w, QPoint(0, 0)), x->size());
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x0 = r.left(); x0 <= r.right(); ++x0)
          if (shot.pixelColor(x0, y).lightness() > best.lightness()) best = shot.pixelColor(x0, y);
      return best;
    };
    const auto near = [](const QColor& a, const QColor& b) {
      return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 &&
             std::abs(a.blue() - b.blue()) <= 8;
    };
    for (const char* id : {"params-subtitle", "rst-temperature"})
      EXPECT_TRUE(near(lightest(id), QColor("#a29d94")))
          << id << " " << lightest(id).name().toStdString();
    // #a29d94 at half opacity over the card's #201f25.
    EXPECT_TRUE(near(lightest("thinking-arrow"), QColor("#615e5c")))
        << lightest("thinking-arrow").name().toStdString();
    EXPECT_TRUE(views_test::shows_caret(find("thinking"), false)) << "a painted caret";
    d.get<app::SettingsOps>().set_theme("light");
    flush();
  }
  app_test::edit(d.get<app::ModelParamsOps>()).panel->busy = false;
  flush();
  expect_params_card_fits_window();
  expect_params_body_on_card();
  {
    // The choice trigger lines up with the inputs above it (the trailing cell stays empty), and
    // its arrow stands at its far end.
    QWidget* card = find("params-card");
    QWidget* trigger = find("thinking");
    QWidget* input = find("param-temperature");
    QWidget* arrow = find("thinking-arrow");
    ASSERT_TRUE(trigger && input && arrow);
    auto* scroll = qobject_cast<QAbstractScrollArea*>(find("params-body-scroll"));
    const int bar =
        scroll->verticalScrollBar()->isVisible() ? scroll->verticalScrollBar()->width() : 0;
    const auto right = [&](QWidget* x) { return x->mapTo(card, QPoint(x->width(), 0)).x(); };
    EXPECT_EQ(right(trigger), right(input->parentWidget()) + bar);
    EXPECT_GE(arrow->mapTo(trigger, QPoint(arrow->width(), 0)).x(), trigger->width() - 9 - 2);
    EXPECT_GT(arrow->mapTo(trigger, QPoint()).x(), trigger->width() / 2);
    EXPECT_TRUE(views_test::shows_caret(trigger, false)) << "a painted caret";
    // Its label and tag stand on the trigger's line.
    const auto mid_y = [&](QWidget* x) { return x->mapTo(card, QPoint(0, x->height() / 2)).y(); };
    QWidget* row = trigger->parentWidget()->parentWidget();
    int on_line = 0;
    for (auto* l : row->findChildren<QLabel*>()) {
      if (trigger->isAncestorOf(l) || !l->isVisibleTo(card) || l->text().isEmpty()) continue;
      ++on_line;
      EXPECT_NEAR(mid_y(l), mid_y(trigger), 2) << l->text().toStdString();
    }
    EXPECT_GE(on_line, 1) << "the row's label";
  }
  {
    // In English too, every row keeps its reset inside the panel, beside its input.
    QWidget* card = find("params-card");
    int resets = 0;
    for (auto* b : card->findChildren<QAbstractButton*>()) {
      if (!b->objectName().startsWith("rst-") || !b->isVisibleTo(card)) continue;
      ++resets;
      const QRect r(b->mapTo(card, QPoint(0, 0)), b->size());
      EXPECT_TRUE(card->rect().contains(r)) << b->objectName().toStdString();
      EXPECT_FALSE(b->visibleRegion().isEmpty()) << b->objectName().toStdString();
    }
    EXPECT_GE(resets, 8);
  }

  type("param-top-k", "20");
  type("param-temperature", "0.5");
  type("param-top-p", "");
  EXPECT_TRUE(d.get<app::ModelParamsOps>().unsaved());
  click("params-save");
  ASSERT_TRUE(wait([&] { return loaded() && panel()->saved; }));
  const auto calls = double_calls();
  const auto at = [&](const std::string& c) {
    return std::find(calls.begin(), calls.end(), c) - calls.begin();
  };
  ASSERT_TRUE(double_called("config model set chatter-3b temperature 0.5"));
  ASSERT_TRUE(double_called("config model reset chatter-3b top-p"));
  ASSERT_TRUE(double_called("config model set chatter-3b top-k 20"));
  EXPECT_LT(at("config model set chatter-3b temperature 0.5"),
            at("config model reset chatter-3b top-p"));
  EXPECT_LT(at("config model reset chatter-3b top-p"), at("config model set chatter-3b top-k 20"));
  EXPECT_EQ(text("param-top-p"), "0.9") << "a cleared input shows the engine's default again";
  EXPECT_EQ(text("params-save"), "Saved ✓");
  EXPECT_FALSE(d.get<app::ModelParamsOps>().unsaved());

  // One key at once: reset of a row.
  click("rst-temperature");
  EXPECT_TRUE(wait([&] { return double_called("config model reset chatter-3b temperature"); }));
  ASSERT_TRUE(wait([&] { return loaded(); }));
  EXPECT_EQ(text("param-temperature"), "0.7");

  // A thinking choice is written at once.
  click("thinking");
  ASSERT_TRUE(shown("th-high"));
  click("th-high");
  EXPECT_TRUE(wait([&] { return double_called("config model set chatter-3b thinking high"); }));

  ASSERT_TRUE(wait([&] { return loaded(); }));
  click("params-reset-all");
  EXPECT_TRUE(wait([&] { return double_called("config model reset chatter-3b"); }));
}

TEST_F(ModelMenus, SaveStopsAtTheFirstFailureAndRefusesOptionLikeValues) {
  d.get<app::ModelParamsOps>().open("chatter-3b", "Chatter", "chat");
  ASSERT_TRUE(wait([&] { return loaded(); }));

  // A value that would read as an option is refused before anything is sent.
  type("param-top-k", "--help");
  click("params-save");
  EXPECT_TRUE(shown("params-error"));
  EXPECT_TRUE(text("params-error").contains("top-k")) << text("params-error").toStdString();
  {
    const auto calls = double_calls();
    for (size_t i = log_start; i < calls.size(); ++i)
      EXPECT_EQ(calls[i].find("config model set"), std::string::npos) << calls[i];
  }
  type("param-top-k", "-1");
  type("param-temperature", "abc");
  click("params-save");
  EXPECT_TRUE(text("params-error").contains("temperature"));

  serve::engine::set_env_var("ORVALIS_DOUBLE_PARAMS_SET_FAIL", "temperature");
  type("param-temperature", "0.4");
  click("params-save");
  ASSERT_TRUE(wait([&] { return loaded() && panel()->error; }));
  EXPECT_TRUE(text("params-error").startsWith("Failed: temperature: "));
  EXPECT_TRUE(double_called("config model set chatter-3b temperature 0.4"));
  EXPECT_FALSE(double_called("config model set chatter-3b top-k -1"))
      << "keys after the failing one are not sent";
  EXPECT_FALSE(panel()->saved);
  gallery("models-params-save-failed");
}

// At the smallest window the client allows (960 x 600, and 800 x 500 on a display that small)
// the dialog's rows stay apart, the error line and the device rows included: only the scrolled
// rows give up height.
TEST_F(ModelMenus, ParamsDialogKeepsItsRowsApartAtTheSmallestWindow) {
  d.get<app::ModelParamsOps>().open("chatter-3b", "Chatter", "chat");
  ASSERT_TRUE(wait([&] { return loaded(); }));
  type("param-top-k", "--help");
  click("params-save");
  ASSERT_TRUE(shown("params-error"));
  for (const QSize size : {QSize(960, 600), QSize(800, 500)}) {
    SCOPED_TRACE(size.height());
    w.resize(size);
    flush();
    QTest::qWait(1);
    flush();
    ASSERT_EQ(w.size(), size);
    QWidget* card = find("params-card");
    ASSERT_NE(card, nullptr);
    views_test::expect_rows_apart(card);
    for (const char* id : {"params-error", "params-save", "device", "params-title"}) {
      QWidget* x = find(id);
      ASSERT_NE(x, nullptr) << id;
      EXPECT_TRUE(card->rect().contains(QRect(x->mapTo(card, QPoint(0, 0)), x->size()))) << id;
      EXPECT_FALSE(x->visibleRegion().isEmpty()) << id;
    }
  }
}

TEST_F(ModelMenus, FailedLoadOffersReloadAndHasNothingUnsaved) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_PARAMS_SHOW_FAIL", "1");
  d.get<app::ModelParamsOps>().open("chatter-3b", "Chatter", "chat");
  d.render();
  EXPECT_TRUE(shown("params-early")) << "loading line";
  ASSERT_TRUE(wait([&] { return panel() && panel()->show == app::ShowState::Failed; }));
  {
    // The gallery waits for the engine's answer before each picture, so it is shown the loading
    // state as it stands until an answer comes: the header and the loading line, no footer.
    auto& p = *app_test::edit(d.get<app::ModelParamsOps>()).panel;
    const app::ParamsPanel failed = p;
    p = app::ParamsPanel{
        .model = failed.model, .display_name = failed.display_name, .category = failed.category};
    gallery("models-params-loading");
    EXPECT_TRUE(shown("params-early"));
    EXPECT_FALSE(shown("params-retry"));
    EXPECT_FALSE(shown("params-stale"));
    app_test::edit(d.get<app::ModelParamsOps>()).panel = failed;
    flush();
  }
  EXPECT_TRUE(shown("params-retry"));
  EXPECT_FALSE(shown("params-save"));
  EXPECT_FALSE(shown("rst-temperature"));
  EXPECT_TRUE(shown("params-stale"));
  {
    // In English too the hint says what it does not show.
    const bool was_en = i18n::EN.load();
    d.get<app::SettingsOps>().set_language("en");
    flush();
    EXPECT_NE(text("params-stale").indexOf("thinking and device aren't shown"), -1)
        << text("params-stale").toStdString();
    d.get<app::SettingsOps>().set_language(was_en ? "en" : "zh");
    flush();
  }
  type("param-temperature", "0.3");
  EXPECT_FALSE(d.get<app::ModelParamsOps>().unsaved());
  gallery("models-params-failed");
  // A click on the backdrop closes it: a failed load has nothing to lose.
  click("modal-backdrop");
  EXPECT_FALSE(panel());

  d.get<app::ModelParamsOps>().open("chatter-3b", "Chatter", "chat");
  ASSERT_TRUE(wait([&] { return panel() && panel()->show == app::ShowState::Failed; }));
  serve::engine::set_env_var("ORVALIS_DOUBLE_PARAMS_SHOW_FAIL", std::nullopt);
  click("params-retry");
  EXPECT_TRUE(wait([&] { return loaded(); }));
  EXPECT_EQ(text("param-temperature"), "0.7");
  click("params-close");
  EXPECT_FALSE(panel());
}

TEST_F(ModelMenus, SpeechSwitchesAreKeptInDesktopTomlWithoutEngineCalls) {
  d.get<app::ModelParamsOps>().open("whisk-small", "Whisk", "asr");
  ASSERT_TRUE(wait([&] { return loaded(); }));
  for (const char* id : {"wts-whisk-small-true", "diar-whisk-small-true", "punc-whisk-small-true",
                         "bias-whisk-small-true", "params-hotwords"})
    EXPECT_TRUE(shown(id)) << id;
  EXPECT_TRUE(shown("diar-accel-dl-whisk-small")) << "diarization is on by the catalog";
  // The pills, the per-row reset and the reset-all button are small (0.875 rem) text; the
  // shown pill stands out by weight.
  for (const char* id :
       {"punc-whisk-small-true", "punc-whisk-small-false", "rst-n-ctx", "params-reset-all"}) {
    QWidget* x = find(id);
    ASSERT_NE(x, nullptr) << id;
    x->ensurePolished();
    EXPECT_EQ(x->font().pixelSize(), 14) << id;
  }
  EXPECT_GT(find("punc-whisk-small-true")->font().weight(),
            find("punc-whisk-small-false")->font().weight());
  gallery("models-params-speech");
  expect_params_card_fits_window();
  expect_params_body_on_card();
  click("punc-whisk-small-false");
  EXPECT_EQ(panel()->stage_punctuation, false);
  click("punc-whisk-small-true");
  EXPECT_FALSE(panel()->stage_punctuation) << "back to the stored value unstages";
  click("bias-whisk-small-true");
  auto* box = qobject_cast<QPlainTextEdit*>(find("params-hotwords"));
  ASSERT_NE(box, nullptr);
  {
    // The box grows with its lines from two to six, then scrolls.
    const int two = box->height();
    box->setPlainText("a\nb\nc\nd");
    flush();
    const int four = box->height();
    EXPECT_GT(four, two);
    box->setPlainText("a\nb\nc\nd\ne\nf\ng\nh\ni");
    flush();
    const int capped = box->height();
    EXPECT_GT(capped, four);
    box->setPlainText("a\nb\nc\nd\ne\nf");
    flush();
    EXPECT_EQ(box->height(), capped) << "six lines is the most it shows";
  }
  box->setPlainText("  Orvalis, GGUF ");
  flush();
  const size_t before = double_calls().size();
  click("params-save");
  EXPECT_TRUE(panel()->saved);
  EXPECT_FALSE(panel()->busy);
  const auto after = double_calls();
  for (size_t i = before; i < after.size(); ++i)
    EXPECT_EQ(after[i].find("config model"), std::string::npos) << after[i];
  const auto& prefs = d.get<app::SettingsOps>().state().record;
  EXPECT_EQ(prefs.hotwords, "Orvalis, GGUF");
  EXPECT_EQ(prefs.biasing.at("whisk-small"), true);
  // The file follows off the UI thread.
  EXPECT_TRUE(wait([&] {
    const auto stored = config::load();
    return stored.hotwords == "Orvalis, GGUF" && stored.biasing.contains("whisk-small");
  }));

  click("diar-accel-no-whisk-small");
  EXPECT_FALSE(shown("diar-accel-dl-whisk-small"));
  EXPECT_TRUE(
      d.get<app::SettingsOps>().state().record.diarization_accel_dismissed.contains("whisk-small"));
}

}  // namespace

namespace {

TEST_F(ModelMenus, AutomaticResetsAStoredLevelTheEngineNoLongerOffers) {
  // A level stored earlier that no choice stands for: the row shows Automatic/Default as chosen.
  ASSERT_TRUE(serve::engine::model_param_set("chatter-3b", "thinking", "turbo"));
  d.get<app::ModelParamsOps>().open("chatter-3b", "Chatter", "chat");
  ASSERT_TRUE(wait([&] { return loaded(); }));
  EXPECT_TRUE(text("thinking").startsWith("Default"));
  {
    // An open list floats over the rows next to its trigger instead of pushing them aside:
    // the thinking list down from the trigger, the device list (low in the card) up from it.
    const auto at = [&](const std::string& id) {
      QWidget* x = find(id);
      return QRect(x->mapTo(&w, QPoint()), x->size());
    };
    const QRect temperature = at("param-temperature");
    click("thinking");
    ASSERT_TRUE(shown("params-options-thinking"));
    EXPECT_TRUE(views_test::shows_caret(find("thinking"), true)) << "its list open";
    const QRect list = at("params-options-thinking");
    EXPECT_EQ(list.width(), 180);
    EXPECT_TRUE(casts_shadow("params-options-thinking"));
    EXPECT_EQ(at("param-temperature"), temperature) << "the rows under the list stay put";
    EXPECT_TRUE(list.intersects(temperature));
    EXPECT_EQ(list.top(), at("thinking").top() + 32);
    EXPECT_EQ(list.right(), at("thinking").right());
    click("device");
    EXPECT_FALSE(shown("params-options-thinking")) << "one list open at a time";
    ASSERT_TRUE(shown("params-options-device"));
    EXPECT_EQ(at("params-options-device").bottom(), at("device").bottom() - 32);
    click("device");
    EXPECT_FALSE(find("params-options-device"));
  }
  click("thinking");
  click("th-def");
  EXPECT_TRUE(wait([&] { return double_called("config model reset chatter-3b thinking"); }));
  ASSERT_TRUE(wait([&] { return loaded(); }));
  // Once reset, picking the chosen option writes nothing.
  const size_t before = double_calls().size();
  click("thinking");
  click("th-def");
  flush();
  const auto after = double_calls();
  for (size_t i = before; i < after.size(); ++i)
    EXPECT_EQ(after[i].find("config model reset"), std::string::npos) << after[i];
}

}  // namespace

// With a row's menu open, the page under it is still the user's: a click on another row's "⋯"
// switches to that row's menu at once, the open menu's own "⋯" closes it, a click elsewhere
// closes it, and the wheel scrolls the page with the menu following its row. Every click lands
// where a user's would, on the layer over the page.
TEST_F(ModelMenus, TheLayerUnderAnOpenMenuPassesClicksAndTheWheelToThePage) {
  // Two rows of the list in view, each with its menu.
  ASSERT_TRUE(wait([&] { return shown("more-btn-mine-chat-chatter-3b"); }));
  std::vector<QString> triggers;
  ASSERT_TRUE(wait([&] {
    triggers.clear();
    for (QWidget* x : w.findChildren<QWidget*>())
      if (x->objectName().startsWith(QStringLiteral("more-btn-mine-")) && x->isVisible())
        triggers.push_back(x->objectName());
    return triggers.size() >= 2;
  }));
  // Far apart, so that neither menu lies over the other's trigger.
  const QString first = triggers.front(), second = triggers.back();
  // "more-btn-{rest}" opens the popup "more-{rest}", drawn as "popup-more-{rest}".
  const auto key = [](const QString& trigger) {
    return QStringLiteral("more-") + trigger.mid(int(std::string_view("more-btn-").size()));
  };
  SCOPED_TRACE((first + QStringLiteral(" and ") + second).toStdString());
  struct Step {
    const char* what;
    QString click;
    std::optional<QString> open_after;
  };
  const Step steps[] = {
      {"opens the first menu", first, key(first)},
      {"another row's trigger switches in one click", second, key(second)},
      {"and back again", first, key(first)},
      {"the open menu's own trigger closes it", first, std::nullopt},
      {"a closed menu opens again", second, key(second)},
      {"and its trigger closes it too", second, std::nullopt},
  };
  for (const Step& s : steps) {
    QWidget* target = drive.find(s.click);
    ASSERT_NE(target, nullptr) << s.what;
    for (QWidget* open : w.findChildren<QWidget*>()) {
      if (!open->objectName().startsWith(QStringLiteral("popup-more-")) || !open->isVisible())
        continue;
      ASSERT_FALSE(QRect(open->mapTo(&w, QPoint()), open->size())
                       .contains(target->mapTo(&w, target->rect().center())))
          << s.what << ": an open menu covers the trigger";
    }
    drive.click_seen(s.click);
    if (s.open_after) {
      EXPECT_EQ(popup(), s.open_after->toStdString()) << s.what;
      EXPECT_TRUE(drive.shown(QStringLiteral("popup-") + *s.open_after)) << s.what;
    } else {
      EXPECT_FALSE(popup()) << s.what;
    }
  }

  // The wheel over the page scrolls it while the menu stays open beside its trigger.
  w.resize(1280, 560);
  flush();
  drive.click_seen(first);
  ASSERT_TRUE(popup());
  auto* bar = w.content()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the page must be taller than the window";
  const int before = bar->value();
  QWidget* frame = drive.find(QStringLiteral("popup-") + key(first));
  ASSERT_NE(frame, nullptr);
  const QPoint at(w.content()->mapTo(&w, QPoint(40, w.content()->height() / 2)));
  QWidget* top = w.childAt(at);
  ASSERT_NE(top, nullptr);
  EXPECT_FALSE(frame->isAncestorOf(top) || top == frame) << "the wheel turns beside the menu";
  const QPointF local = top->mapFrom(&w, at);
  QWheelEvent wheel(local, top->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(top, &wheel);
  flush();
  EXPECT_GT(bar->value(), before) << "the page under the open menu scrolls";
  EXPECT_TRUE(popup()) << "turning the wheel is no click: the menu stays";
  QWidget* trigger = drive.find(first);
  ASSERT_NE(trigger, nullptr);
  const int trigger_right =
      trigger->parentWidget()->mapTo(&w, QPoint(0, 0)).x() + trigger->parentWidget()->width();
  EXPECT_EQ(frame->mapTo(&w, QPoint(frame->width(), 0)).x(), trigger_right)
      << "the menu keeps to its trigger's right edge";

  // A click elsewhere on the page closes the menu and drops its armed removal.
  bar->setValue(0);
  flush();
  QAbstractButton* remove = nullptr;
  for (auto* b : frame->findChildren<QAbstractButton*>())
    if (b->objectName().startsWith(QStringLiteral("mdl-rm-"))) remove = b;
  ASSERT_NE(remove, nullptr);
  drive.click_seen(remove->objectName());
  ASSERT_TRUE(d.get<app::ModelsOps>().state().confirm_remove);
  drive.click_seen(QStringLiteral("mine-tab-downloaded"));
  EXPECT_FALSE(popup()) << "a click on a tab closes the menu";
  EXPECT_FALSE(d.get<app::ModelsOps>().state().confirm_remove);
}
