// Keyboard and screen-reader reach of the whole window: Tab goes round every page (the sidebar
// included, the content area not a stop) and reaches every control a pointer can use, with the
// kit's ring; Space and Enter on a sidebar entry change the page; the accessibility tree names
// every control in the interface language with its role and its checked or selected state; and
// painted lists expose their rows.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <algorithm>
#include <map>
#include <string>
#include <tuple>

#include "app/catalog/ops.h"
#include "app/finetune/ops.h"
#include "app/import/ops.h"
#include "app/locations/ops.h"
#include "app/settings/ops.h"
#include "app/update/ops.h"
#include "data/models_view.h"
#include "key_focus.h"
#include "nav/page.h"
#include "reach_probe.h"
#include "state_access.h"
#include "support/text.h"
#include "texts/i18n.h"
#include "ui/access.h"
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

// The words of a text with one placeholder that stand before it ("More actions: " of
// "More actions: {name}").
QString lead_of(std::string_view key) {
  const QString text = QString::fromStdString(std::string(i18n::tr(key)));
  return text.left(text.indexOf(QLatin1Char('{')));
}

// The models page as a user with models sees it: the double's installed, imported, fine-tuned and
// unrecognised models on each tab of their own, and the discover cards.
// Tab reaches every row's controls, the id copies among them; each row's menu is heard as the menu
// of the row's model, so no two menus of one list sound alike; each id copy says which id it
// copies.
TEST_F(Reach, TheModelsPageRowsAreReachedAndEachMenuIsNamedByItsModel) {
  drive.click("nav.models");
  const auto& catalog = d.get<app::CatalogOps>().state();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        drive.flush();
        return catalog.loaded && !catalog.installed_ids.empty();
      },
      8000));
  const auto check_rows = [&](const std::string& where, bool en) {
    SCOPED_TRACE(where);
    reach_probe::check_tab_round(&w, where);
    reach_probe::check_access(&w, where, en);
    std::map<QString, std::string> menus;
    int copies = 0;
    for (QWidget* x : w.findChildren<QWidget*>()) {
      if (!x->isVisible()) continue;
      const std::string id = x->objectName().toStdString();
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(x);
      if (id.starts_with("more-btn-")) {
        const QString name = a->text(QAccessible::Name);
        EXPECT_TRUE(name.startsWith(lead_of("models.more_actions")) &&
                    name.size() > lead_of("models.more_actions").size())
            << id << " is named \"" << name.toStdString() << "\"";
        const auto [was, fresh] = menus.emplace(name, id);
        EXPECT_TRUE(fresh) << id << " and " << was->second << " are both \"" << name.toStdString()
                           << "\"";
      }
      if (id.starts_with("idcopy-")) {
        ++copies;
        EXPECT_TRUE(x->focusPolicy() & Qt::TabFocus) << id;
        const QString copied =
            ui::access::tip_text(x->toolTip()).section(QStringLiteral(" · "), 0, 0);
        EXPECT_EQ(a->text(QAccessible::Name).toStdString(),
                  i18n::trf("models.copy_id_named",
                            {{"id", dessaro_core::text::isolate(copied.toStdString())}}))
            << id;
      }
    }
    EXPECT_FALSE(menus.empty()) << "no row with a menu was shown";
    EXPECT_GT(copies, 0) << "no id copy was shown";
  };
  {
    auto& ft = app_test::edit(d.get<app::FinetuneOps>());
    data::finetune::FtModel m;
    m.id = "long-ft-1";
    m.name = "微调过的很长的模型名字 A Fine-Tuned Model With A Long Name";
    m.category = "chat";
    m.path = "/tuned/long-ft-1.gguf";
    m.installed = true;
    ft.ft_models.push_back(m);
  }
  d.get<app::ImportOps>().imported_refresh_models();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        drive.flush();
        return !d.get<app::ImportOps>().state().imported.empty();
      },
      8000));
  drive.flush();
  {
    // Downloaded models the double does not list, with long names in both scripts: one of a
    // capability, one the client does not recognise. The double's list comes back only with the
    // next entry to the page, which the steps below do not make.
    auto& c = app_test::edit(d.get<app::CatalogOps>());
    for (const auto& [id, family, category] :
         {std::tuple{"long-duo-1", "长长的对话模型家族名字 Extended Conversation Family", "chat"},
          std::tuple{"long-odd-1", "认不出的模型文件夹 Unrecognised Folder Of Weights", "weird"}}) {
      data::CatalogModel m;
      m.id = id;
      m.family = family;
      m.category = category;
      m.storage_dir = std::string("/store/") + id;
      m.ready = true;
      c.models.push_back(m);
      c.installed_ids.insert(id);
    }
  }
  const auto menu_shown = [&] {
    for (QWidget* x : w.findChildren<QWidget*>())
      if (x->isVisible() && x->objectName().startsWith(QStringLiteral("more-btn-"))) return true;
    return false;
  };
  for (bool en : {false, true}) {
    language(en);
    const std::string lang = en ? "-en" : "-zh";
    drive.click_seen("models-view-mine");
    for (const char* tab : {"mine-tab-inuse", "mine-tab-downloaded", "mine-tab-exclusive"}) {
      drive.click_seen(QString::fromLatin1(tab));
      // The imported and fine-tuned models are read after the catalog.
      ASSERT_TRUE(QTest::qWaitFor(
          [&] {
            drive.flush();
            return menu_shown();
          },
          8000))
          << tab;
      check_rows(tab + lang, en);
    }
    // A row's menu is the menu of the model the row shows.
    drive.click_seen("mine-tab-inuse");
    QWidget* chatter = drive.find("more-btn-mine-chat-chatter-3b");
    ASSERT_NE(chatter, nullptr);
    const auto model =
        std::ranges::find(catalog.models, std::string("chatter-3b"), &data::CatalogModel::id);
    ASSERT_NE(model, catalog.models.end());
    const std::string shown = data::models_view::family_display_name(catalog.models, *model);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(chatter)->text(QAccessible::Name).toStdString(),
              i18n::trf("models.more_actions", {{"name", dessaro_core::text::isolate(shown)}}));

    drive.click_seen("models-view-discover");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          drive.flush();
          return menu_shown();
        },
        8000));
    check_rows("discover" + lang, en);
  }
}

// Each row of tabs is a tab list whose tabs say which one is current, and the current one follows
// the clicks: the settings tabs, the two sides of the models page and the tabs of the user's own
// models.
TEST_F(Reach, TabRowsSayWhichTabIsCurrentAsTheyAreClicked) {
  struct Row {
    const char* page;
    std::vector<const char*> tabs;
  };
  const Row rows[] = {
      {"nav.settings",
       {"settings-tab-engine", "settings-tab-storage", "settings-tab-about",
        "settings-tab-general"}},
      {"nav.models", {"models-view-discover", "models-view-mine"}},
      {"nav.models", {"mine-tab-downloaded", "mine-tab-exclusive", "mine-tab-inuse"}},
  };
  const auto& catalog = d.get<app::CatalogOps>().state();
  for (bool en : {false, true}) {
    language(en);
    for (const Row& row : rows) {
      drive.click(row.page);
      ASSERT_TRUE(QTest::qWaitFor(
          [&] {
            drive.flush();
            return drive.shown(QString::fromLatin1(row.tabs.front())) &&
                   (std::string_view(row.page) != "nav.models" || !catalog.installed_ids.empty());
          },
          8000))
          << row.tabs.front();
      for (const char* clicked : row.tabs) {
        drive.click_seen(QString::fromLatin1(clicked));
        QWidget* tab = drive.find(QString::fromLatin1(clicked));
        ASSERT_NE(tab, nullptr) << clicked;
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(tab->parentWidget());
        EXPECT_EQ(list->role(), QAccessible::PageTabList) << clicked;
        for (const char* other : row.tabs) {
          QAccessibleInterface* a = access(QString::fromLatin1(other));
          ASSERT_NE(a, nullptr) << other;
          EXPECT_EQ(a->role(), QAccessible::PageTab) << other;
          EXPECT_EQ(a->text(QAccessible::Name),
                    qobject_cast<QAbstractButton*>(drive.find(QString::fromLatin1(other)))->text())
              << other;
          EXPECT_TRUE(a->state().selectable) << other;
          EXPECT_EQ(a->state().selected, std::string_view(other) == clicked)
              << other << " after a click on " << clicked;
        }
      }
    }
  }
}

// Controls that look alike are heard by what they do: the "Open →" of each location by the
// folder it opens, the restart reminder's "✕" by what it puts away (not as the window's close).
TEST_F(Reach, LookAlikeControlsAreNamedByWhatTheyDo) {
  app_test::edit(d.get<app::UpdateOps>()).installed = "9.9.9";
  d.get<app::LocationsOps>().refresh_locations();
  for (bool en : {false, true}) {
    language(en);
    const struct {
      const char* open;
      const char* id;
      const char* key;
    } cases[] = {
        {"settings-tab-general", "loc-data-open", "settings.data_dir.open"},
        {"settings-tab-general", "loc-export-open", "settings.export_dir.open"},
        {"settings-tab-storage", "md-open", "settings.models_dir.open"},
        {"nav.engine", "update-restart-dismiss", "update.restart_pill_dismiss"},
    };
    std::map<QString, std::string> heard;
    for (const auto& c : cases) {
      drive.click("nav.settings");
      drive.click(c.open);
      // The locations are read in the background.
      ASSERT_TRUE(QTest::qWaitFor(
          [&] {
            drive.flush();
            return drive.shown(QString::fromLatin1(c.id));
          },
          8000))
          << c.id;
      QAccessibleInterface* a = access(QString::fromLatin1(c.id));
      ASSERT_NE(a, nullptr) << c.id;
      EXPECT_EQ(a->text(QAccessible::Name).toStdString(), i18n::tr(c.key)) << c.id;
      EXPECT_TRUE(heard.emplace(a->text(QAccessible::Name), c.id).second) << c.id;
      EXPECT_NE(a->text(QAccessible::Name).toStdString(), i18n::tr("ui.close")) << c.id;
    }
  }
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
