// Keyboard and screen-reader reach of the whole window: Tab goes round every page (the sidebar
// included, the content area not a stop) and reaches every control a pointer can use, with the
// kit's ring; Space and Enter on a sidebar entry change the page; the accessibility tree names
// every control in the interface language with its role and its checked or selected state; and
// painted lists expose their rows.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QTest>

#include "app/import/ops.h"
#include "app/settings/ops.h"
#include "key_focus.h"
#include "nav/page.h"
#include "reach_probe.h"
#include "state_access.h"
#include "texts/i18n.h"
#include "ui/painted_rows.h"
#include "ui/sidebar.h"
#include "views/frame.h"
#include "views/settings/rows.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;

struct Reach : views_test::WindowTest {
  Reach() : WindowTest("reach") {}

  void SetUp() override {
    show_window(1280, 800);
    QApplication::setActiveWindow(&w);
    drive.flush();
  }
  void TearDown() override {
    d.get<app::SettingsOps>().set_theme("light");
    d.get<app::SettingsOps>().set_language("zh");
    drive.flush();
  }
  void language(bool en) {
    d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
    drive.flush();
  }
  QAccessibleInterface* access(const QString& id) {
    QWidget* x = drive.find(id);
    return x ? QAccessible::queryAccessibleInterface(x) : nullptr;
  }
};

// The pages a user reaches from the sidebar, and the settings tabs, each as one stop.
struct Stop {
  const char* click;
  const char* page;
};
constexpr Stop STOPS[] = {
    {"nav.engine", "page-engine"},
    {"nav.capabilities", "page-capabilities"},
    {"cap-card-translate", "page-workspace"},
    {"nav.models", "page-models"},
    {"nav.finetune", "page-finetune"},
    {"nav.integrations", "page-integrations"},
    {"nav.settings", "page-settings"},
    {"settings-tab-general", "settings-general"},
    {"settings-tab-engine", "settings-engine"},
    {"settings-tab-storage", "settings-storage"},
    {"settings-tab-about", "settings-about"},
    {"nav-account", "page-account"},
};

TEST_F(Reach, TabGoesRoundEveryPageAndReachesEveryControlButNotTheContentArea) {
  for (const Stop& s : STOPS) {
    drive.click(s.click);
    ASSERT_TRUE(drive.shown(s.page)) << s.page;
    const auto stops = reach_probe::check_tab_round(&w, s.page);
    EXPECT_EQ(std::count(stops.begin(), stops.end(), w.content()), 0) << s.page;
    for (const char* nav : {"nav.engine", "nav.settings", "nav-account"})
      EXPECT_TRUE(std::count(stops.begin(), stops.end(), drive.find(nav)))
          << s.page << ": Tab never reaches " << nav;
  }
}

// Every page of the page table, each capability's sub-page included, opened as the tray or a
// card opens it: Tab reaches all of it, and all of it is named, in both languages.
TEST_F(Reach, EveryPageOfThePageTableIsReachedAndNamed) {
  for (bool en : {false, true}) {
    language(en);
    for (const nav::PageRow& row : nav::pages()) {
      d.navigate(row.page);
      drive.flush();
      const std::string where = std::string(row.element_id) + (en ? "-en" : "-zh");
      reach_probe::check_tab_round(&w, where);
      reach_probe::check_access(&w, where, en);
    }
  }
}

TEST_F(Reach, SpaceAndEnterOnASidebarEntryChangeThePage) {
  struct Case {
    const char* entry;
    Qt::Key key;
    nav::Page page;
  } cases[] = {
      {"nav.models", Qt::Key_Space, nav::Page::Models},
      {"nav.settings", Qt::Key_Return, nav::Page::Settings},
      {"nav-account", Qt::Key_Enter, nav::Page::Account},
      {"nav.engine", Qt::Key_Space, nav::Page::Engine},
  };
  for (const Case& c : cases) {
    // Reached the way a keyboard user does: Tab until the entry holds the focus.
    QWidget* entry = drive.find(c.entry);
    ASSERT_NE(entry, nullptr);
    for (int i = 0; i < 400 && QApplication::focusWidget() != entry; ++i) {
      QWidget* at = QApplication::focusWidget();
      QTest::keyClick(at ? at : &w, Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), entry) << c.entry;
    EXPECT_TRUE(looks_probe::ring_of(entry)->isVisible()) << c.entry;
    QTest::keyClick(entry, c.key);
    drive.flush();
    EXPECT_EQ(d.page(), c.page) << c.entry;
  }
}

TEST_F(Reach, EveryControlOfEveryPageIsNamedInTheInterfaceLanguageWithItsRole) {
  for (bool en : {false, true}) {
    language(en);
    for (const Stop& s : STOPS) {
      drive.click(s.click);
      ASSERT_TRUE(drive.shown(s.page)) << s.page;
      const auto n = reach_probe::check_access(&w, std::string(s.page) + (en ? "-en" : "-zh"), en);
      EXPECT_GT(n.interactive, 6) << s.page << ": the walk found the sidebar's entries at least";
    }
  }
}

TEST_F(Reach, SidebarEntriesAreNamedPageTabsThatSayWhichIsSelectedAndFollowTheLanguage) {
  for (bool en : {false, true}) {
    language(en);
    drive.click("nav.models");
    for (const char* key : {"nav.engine", "nav.models", "nav.settings"}) {
      QAccessibleInterface* a = access(QString::fromLatin1(key));
      ASSERT_NE(a, nullptr) << key;
      EXPECT_EQ(a->role(), QAccessible::PageTab) << key;
      EXPECT_EQ(a->text(QAccessible::Name).toStdString(), i18n::tr(key)) << key;
      EXPECT_EQ(a->state().selected, std::string_view(key) == "nav.models") << key;
      EXPECT_FALSE(a->text(QAccessible::Description).contains(QLatin1Char('<'))) << key;
    }
    // The account disc shows a dot; it is heard by what it opens.
    EXPECT_EQ(access("nav-account")->text(QAccessible::Name).toStdString(),
              i18n::tr("account.footer.signin"));
  }
  // A screen reader's press opens the page as a click does.
  QAccessibleInterface* settings = access("nav.settings");
  settings->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  drive.flush();
  EXPECT_EQ(d.page(), nav::Page::Settings);
}

TEST_F(Reach, SwitchesAndSegmentsExposeTheirState) {
  drive.click("nav.settings");
  drive.click("settings-tab-general");
  auto* sw = dynamic_cast<views::settings::Switch*>(drive.find("sw-autostart-key"));
  ASSERT_NE(sw, nullptr);
  for (int round = 0; round < 2; ++round) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(sw);
    EXPECT_EQ(a->role(), QAccessible::CheckBox);
    EXPECT_TRUE(a->state().checkable);
    EXPECT_EQ(a->state().checked, sw->on());
    EXPECT_EQ(a->text(QAccessible::Name).toStdString(), i18n::tr("settings.autostart"));
    QTest::keyClick(sw, Qt::Key_Space);
    drive.flush();
  }
  for (const char* theme : {"dark", "light"}) {
    d.get<app::SettingsOps>().set_theme(theme);
    drive.flush();
    int chosen = 0;
    for (QWidget* x : drive.find("settings-general")->findChildren<QWidget*>()) {
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(x);
      if (!x->isVisible() || !a || a->role() != QAccessible::RadioButton) continue;
      EXPECT_TRUE(a->state().checkable) << x->objectName().toStdString();
      if (a->state().checked) ++chosen;
    }
    // One chosen pill per group: the theme's and the language's.
    EXPECT_EQ(chosen, 2) << theme;
  }
}

TEST_F(Reach, TheImportDialogTabsThroughItsOptionAndItsRowCheckboxes) {
  auto& imp = d.get<app::ImportOps>();
  imp.open();
  drive.flush();
  serve::finetune::ImportCandidate a;
  a.source = "ollama";
  a.displayName = "Double 7B";
  a.quant = "Q4_K_M";
  a.ggufPath = "/m/a.gguf";
  a.sizeBytes = 4'200'000'000;
  serve::finetune::ImportCandidate b = a;
  b.displayName = "Double 13B";
  b.ggufPath = "/m/b.gguf";
  app_test::edit(imp).candidates = {a, b};
  drive.flush();
  for (bool en : {false, true}) {
    language(en);
    const auto stops = reach_probe::check_tab_round(&w, en ? "import-en" : "import-zh");
    for (const char* id : {"import-cb-/m/a.gguf", "import-cb-/m/b.gguf"}) {
      QWidget* box = drive.find(QString::fromLatin1(id));
      ASSERT_NE(box, nullptr) << id;
      EXPECT_TRUE(std::count(stops.begin(), stops.end(), box)) << id;
    }
    reach_probe::check_access(&w, en ? "import-en" : "import-zh", en);
  }
  // Space on a row's checkbox selects the row, and the box says so.
  QWidget* box = drive.find("import-cb-/m/a.gguf");
  key_focus::give(box);
  const bool before = imp.state().selected.contains("/m/a.gguf");
  QTest::keyClick(box, Qt::Key_Space);
  drive.flush();
  EXPECT_NE(imp.state().selected.contains("/m/a.gguf"), before);
  EXPECT_EQ(
      QAccessible::queryAccessibleInterface(drive.find("import-cb-/m/a.gguf"))->state().checked,
      !before);
}

TEST(PaintedRowsAccess, EachRowIsAChildNamedByItsTextsAndClickableRowsPress) {
  ui::PaintedRows rows(24);
  rows.resize(300, 100);
  std::string pressed;
  rows.on_click([&](const std::string& key) { pressed = key; });
  rows.set_rows({
      {.key = "a",
       .left = {{QStringLiteral("first.wav"), {}}},
       .right = {{QStringLiteral("3 s"), {}}}},
      {.key = "b", .left = {{QStringLiteral("second.wav"), {}}}, .clickable = true},
  });
  rows.show();
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&rows);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->role(), QAccessible::List);
  ASSERT_EQ(list->childCount(), 2);
  EXPECT_EQ(list->child(0)->role(), QAccessible::ListItem);
  EXPECT_EQ(list->child(0)->text(QAccessible::Name), QStringLiteral("first.wav 3 s"));
  EXPECT_EQ(list->indexOfChild(list->child(1)), 1);
  EXPECT_TRUE(list->child(0)->actionInterface()->actionNames().isEmpty());
  list->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(pressed, "b");
  rows.set_rows({});
  EXPECT_EQ(list->childCount(), 0);
}

}  // namespace
