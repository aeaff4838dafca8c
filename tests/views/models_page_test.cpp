// The models page against the engine double: the mine side's tabs, rows, pager and empty state,
// the discover side's chips, sort (kept in desktop.toml), pager, unfolding and an install click,
// the banners, and a gallery of both sides in both themes and languages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThreadPool>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/core/text_input.h"
#include "app/downloads/ops.h"
#include "app/engine/ops.h"
#include "app/finetune/ops.h"
#include "app/import/ops.h"
#include "app/models/ops.h"
#include "app/selection/ops.h"
#include "app/settings/ops.h"
#include "double_log.h"
#include "fit_probe.h"
#include "looks_probe.h"
#include "prefs/config.h"
#include "serve/runners.h"
#include "state_access.h"
#include "support/text.h"
#include "sweep.h"
#include "test_paths.h"
#include "texts/i18n.h"
#include "ui/access.h"
#include "ui/fit_text.h"
#include "ui/theme.h"
#include "views/frame.h"
#include "views/models/actions.h"
#include "views/models/discover.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;

struct ModelsPage : views_test::WindowTest {
  ModelsPage() : WindowTest({}, 3000, 3000) {
    serve::engine::set_env_var("ORVALIS_DOUBLE_DISCOVER_FAMILIES", "12");
  }
  ~ModelsPage() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_DISCOVER_FAMILIES", std::nullopt);
  }

  void SetUp() override {
    show_window(1280, 900);
    d.navigate(nav::Page::Models);
    wait([&] {
      return d.get<app::CatalogOps>().state().loaded &&
             !d.get<app::CatalogOps>().state().installed_ids.empty();
    });
  }
  void TearDown() override {
    d.get<app::SettingsOps>().set_theme("light");
    d.get<app::SettingsOps>().set_language("zh");
    flush();
  }
  bool wait(const std::function<bool()>& done, int ms = 8000) {
    for (int waited = 0; waited < ms; waited += 20) {
      flush();
      if (done()) return true;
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
    auto* b = qobject_cast<QAbstractButton*>(find(id));
    if (b) return b->text();
    if (auto* f = dynamic_cast<fit_text::FitText*>(find(id))) return f->text();
    auto* l = qobject_cast<QLabel*>(find(id));
    return l ? l->text() : QString();
  }
  std::string double_log() {
    std::ifstream in(std::filesystem::path(std::getenv("HOME")) / "double.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  size_t count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
  }
  void gallery(const std::string& name) {
    const auto dir = std::filesystem::path(test_paths::OUTPUT_DIR) / "pages";
    std::filesystem::create_directories(dir);
    for (bool light : {true, false})
      for (bool en : {false, true}) {
        d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
        d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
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
  // The room between a box's edge and what it holds, per side, as the picture shows it.
  static QMargins inner_room(QWidget* box) {
    QRect used;
    for (QWidget* c : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (c->isVisibleTo(box) && !c->size().isEmpty()) used |= c->geometry();
    return {used.left(), used.top(), box->width() - 1 - used.right(),
            box->height() - 1 - used.bottom()};
  }
  // A family card keeps 14 px beside and 10 px above and below inside its 1 px border; an
  // unfolded card's variant rows 12 px left, 14 right and 8 above and below; the "Default"
  // badge is as tall as its small text and 2 px above and below it, not as the row.
  void expect_discover_padding() {
    QWidget* discover = find("models-discover");
    QWidget* card = nullptr;
    for (QWidget* c : discover->findChildren<QWidget*>(QStringLiteral("family-card")))
      if (c->isVisibleTo(&w)) card = c;
    ASSERT_NE(card, nullptr);
    const QMargins room = inner_room(card);
    EXPECT_EQ(room.left(), 1 + 14);
    EXPECT_EQ(room.right(), 1 + 14);
    EXPECT_EQ(room.top(), 1 + 10);
    EXPECT_GE(room.bottom(), 1 + 10);
    EXPECT_LE(room.bottom(), 1 + 10 + 1);
    QWidget* row = nullptr;
    QLabel* mark = nullptr;
    for (QWidget* r : discover->findChildren<QWidget*>(QStringLiteral("variant-row")))
      for (QLabel* l : r->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (r->isVisibleTo(&w) && l->isVisibleTo(r) && l->text() == QStringLiteral("Default"))
          row = r, mark = l;
    ASSERT_NE(mark, nullptr) << "the shown variant's row carries the badge";
    const QMargins row_room = inner_room(row);
    EXPECT_EQ(row_room.left(), 12);
    EXPECT_EQ(row_room.right(), 14);
    EXPECT_EQ(row_room.top(), 8);
    EXPECT_EQ(row_room.bottom(), 8);
    EXPECT_EQ(mark->x(), 12);
    EXPECT_LE(mark->height(), QFontMetrics(mark->font()).height() + 2 * 2 + 1);
    EXPECT_LT(mark->height(), row->height() - 2 * 8 - 8) << "the badge is not stretched";
  }
  const app::DiscoverState& disc() { return d.get<app::CatalogOps>().state().discover; }
  void open_discover() {
    click("models-view-discover");
    ASSERT_TRUE(wait([&] { return disc().loaded && !disc().models.empty(); }));
  }
};

TEST_F(ModelsPage, MineShowsTabsRowsPagerAndEmptyState) {
  d.get<app::SettingsOps>().set_language("en");
  flush();
  EXPECT_TRUE(shown("models-view-mine"));
  EXPECT_TRUE(shown("import-open"));
  ASSERT_TRUE(shown("mine-tab-inuse"));
  EXPECT_TRUE(shown("mine-tab-downloaded"));
  EXPECT_TRUE(shown("mine-tab-exclusive"));
  EXPECT_TRUE(text("mine-tab-exclusive").startsWith("Custom models"));
  // The double's default chat model is installed and current: its row, name and controls.
  ASSERT_TRUE(wait([&] { return shown("inuse-mine-chat-chatter-3b"); }));
  EXPECT_TRUE(shown("mine-chatter:q4-name")) << "the row key is mine- and the run id";
  EXPECT_TRUE(shown("cap-mine-chatter:q4"));
  EXPECT_TRUE(shown("idcopy-mine-chatter:q4"));
  gallery("models-mine-inuse");

  // Every catalog model with a family installed: the in-use tab needs three pages. A refresh
  // still on its way may bring the engine's own list back, so the set is applied until it holds.
  ASSERT_TRUE(wait([&] {
    auto& c = app_test::edit(d.get<app::CatalogOps>());
    for (const auto& m : c.models)
      if (!m.family.empty()) c.installed_ids.insert(m.id);
    flush();
    return d.get<app::CatalogOps>().state().installed_ids.size() > 12;
  }));
  ASSERT_TRUE(shown("mine-page-next")) << text("mine-tab-inuse").toStdString();
  EXPECT_FALSE(find("mine-page-prev")->isEnabled());
  EXPECT_FALSE(shown("mine-total")) << "the disk total belongs to the downloaded tab";
  click("mine-page-next");
  EXPECT_EQ(d.get<app::ModelsOps>().state().mine_page, 1u);
  EXPECT_TRUE(find("mine-page-prev")->isEnabled());
  gallery("models-mine-paged");
  click("mine-tab-downloaded");
  EXPECT_EQ(d.get<app::ModelsOps>().state().mine_tab, 1);
  EXPECT_EQ(d.get<app::ModelsOps>().state().mine_page, 0u) << "a tab change starts over";
  EXPECT_TRUE(shown("mine-total"));
  EXPECT_TRUE(text("mine-total").startsWith("This group uses "));
  gallery("models-mine-downloaded");
  click("mine-tab-exclusive");
  gallery("models-mine-custom");

  app_test::edit(d.get<app::CatalogOps>()).installed_ids.clear();
  app_test::edit(d.get<app::ImportOps>()).imported.clear();
  app_test::edit(d.get<app::FinetuneOps>()).ft_models.clear();
  flush();
  ASSERT_TRUE(shown("mine-empty-cta"));
  views_test::expect_room_around_label(find("mine-empty-cta"), 20, 8);
  EXPECT_FALSE(shown("mine-tab-inuse")) << "no tab bar on the empty state";
  gallery("models-mine-empty");
  click("mine-empty-cta");
  EXPECT_EQ(d.get<app::ModelsOps>().state().models_discover, true);
  EXPECT_TRUE(wait([&] { return disc().loaded; }));
}

// The mine side before and after a list the engine could not give: a slow first list is waited
// for, a failed one is not an empty library but says why, and the first good answer of the poll
// fills the list.
struct ModelsPageBrokenEngine : ModelsPage {
  void SetUp() override {
    d.get<app::SettingsOps>().set_language("en");
    w.resize(1280, 900);
    w.show();
  }
  void TearDown() override {
    for (const char* v : {"ORVALIS_DOUBLE_FAIL", "ORVALIS_DOUBLE_STDERR", "ORVALIS_DOUBLE_DELAY_MS",
                          "ORVALIS_DOUBLE_DELAY_ON"})
      serve::engine::set_env_var(v, std::nullopt);
    ModelsPage::TearDown();
  }
};

TEST_F(ModelsPageBrokenEngine, MineSaysWhyTheListIsMissingAndFillsOnTheFirstGoodAnswer) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_MS", "1500");
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_ON", "list");
  d.navigate(nav::Page::Models);
  d.render();
  QCoreApplication::processEvents();
  ASSERT_TRUE(shown("mine-empty-title"));
  EXPECT_EQ(text("mine-empty-title").toStdString(), i18n::tr("models.mine.loading"));
  EXPECT_FALSE(shown("mine-empty-cta"));
  ASSERT_TRUE(wait([&] { return d.get<app::CatalogOps>().state().loaded; }));
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_MS", std::nullopt);

  // The engine breaks: what was read stays, under the reason why it is not fresh.
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "*");
  serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", "Error: the engine exploded");
  const std::string why = i18n::Message::tr("serve.err.unreachable_plain")
                              .with_detail(i18n::Message::verbatim("the engine exploded"))
                              .to_text();
  d.get<app::EngineOps>().refresh();
  ASSERT_TRUE(wait([&] { return shown("mine-list-error"); }));
  EXPECT_EQ(text("mine-list-error").toStdString(), why);
  EXPECT_TRUE(shown("inuse-mine-chat-chatter-3b"));

  // Nothing known at all: the reason takes the empty state's place.
  auto& catalog = app_test::edit(d.get<app::CatalogOps>());
  catalog.installed_ids.clear();
  catalog.models.clear();
  catalog.loaded = false;
  app_test::edit(d.get<app::ImportOps>()).imported.clear();
  app_test::edit(d.get<app::FinetuneOps>()).ft_models.clear();
  flush();
  ASSERT_TRUE(shown("mine-empty-title"));
  EXPECT_EQ(text("mine-empty-title").toStdString(), why);
  EXPECT_FALSE(shown("mine-empty-cta")) << "no way to models the engine cannot list";

  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
  d.get<app::EngineOps>().poll();
  ASSERT_TRUE(wait([&] { return shown("inuse-mine-chat-chatter-3b"); }, 20000))
      << text("mine-empty-title").toStdString();
  EXPECT_FALSE(shown("mine-list-error"));
}

// Every engine command fails from the start, with a reason several lines long at the smallest
// window: the page's line that says why is as tall as its wrapped words, in both languages, both
// where it stands alone and where it stands over the rows it could not refresh.
TEST_F(ModelsPageBrokenEngine, TheReasonTheListIsMissingShowsAllItsLines) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "*");
  serve::engine::set_env_var(
      "ORVALIS_DOUBLE_STDERR",
      "Error: connection refused while the engine was starting its model server on port 54123; "
      "引擎启动模型服务时连接被拒绝，请检查本机防火墙与端口占用情况后再试一次");
  w.resize(800, 500);
  d.navigate(nav::Page::Models);
  const auto whole = [&](const char* id) -> ::testing::AssertionResult {
    auto* l = qobject_cast<QLabel*>(find(id));
    if (!l || !l->isVisibleTo(&w)) return ::testing::AssertionFailure() << id << " is not shown";
    const int need = l->heightForWidth(l->width());
    if (l->height() < need)
      return ::testing::AssertionFailure() << id << " is " << l->height() << " px tall at "
                                           << l->width() << " px, its lines need " << need;
    if (need <= QFontMetrics(l->font()).height() * 3 / 2)
      return ::testing::AssertionFailure() << id << " holds one line only: " << need << " px";
    return ::testing::AssertionSuccess();
  };
  for (const char* lang : {"zh", "en"}) {
    SCOPED_TRACE(lang);
    d.get<app::SettingsOps>().set_language(lang);
    ASSERT_TRUE(
        wait([&] { return shown("mine-empty-title") && d.get<app::CatalogOps>().list_error(); }));
    flush();
    EXPECT_TRUE(whole("mine-empty-title"));
  }
  // What was listed before the engine broke stays, under the reason.
  ASSERT_TRUE(wait([&] {
    auto& c = app_test::edit(d.get<app::CatalogOps>());
    if (c.models.empty()) {
      data::CatalogModel m;
      m.id = "chatter-3b";
      m.category = "chat";
      m.ready = true;
      c.models.push_back(m);
    }
    c.installed_ids.insert("chatter-3b");
    flush();
    return shown("mine-list-error");
  }));
  for (const char* lang : {"zh", "en"}) {
    SCOPED_TRACE(lang);
    d.get<app::SettingsOps>().set_language(lang);
    flush();
    EXPECT_TRUE(whole("mine-list-error"));
  }
}

// How the mine list is drawn, read off the window's pixels in the light theme: the tab bar's
// line with the shown tab's accent rule on it, rows as tall as their padding makes them, and the
// in-use chip's green dot.
TEST_F(ModelsPage, MineTabRulesRowPaddingAndTheInUseDot) {
  d.get<app::SettingsOps>().set_language("en");
  ASSERT_TRUE(wait([&] { return shown("inuse-mine-chat-chatter-3b"); }));
  const QImage shot = w.grab().toImage();
  const auto at = [&](QWidget* x, QPoint p) { return shot.pixelColor(x->mapTo(&w, p)); };
  const auto dark = [](QColor c) { return c.lightness() < 140; };

  QWidget* bar = find("mine-tab-bar");
  QWidget* shown_tab = find("mine-tab-inuse");
  QWidget* other_tab = find("mine-tab-downloaded");
  ASSERT_TRUE(bar && shown_tab && other_tab);
  const int rule_y = bar->height() - 1;
  const QColor page = at(bar, {bar->width() - 4, rule_y - 6});
  const QColor line = at(bar, {bar->width() - 4, rule_y});
  EXPECT_NE(line, page) << "the bar has a line at its foot, beyond the tabs too";
  const QPoint under_shown = shown_tab->mapTo(bar, QPoint(shown_tab->width() / 2, 0));
  for (int dy : {1, 2}) {
    const QColor c = at(bar, {under_shown.x(), shown_tab->geometry().bottom() - dy + 1});
    EXPECT_TRUE(dark(c) && c.blue() > c.red() + 40)
        << "accent rule under the shown tab, " << dy << " px up: " << c.name().toStdString();
  }
  const QPoint under_other = other_tab->mapTo(bar, QPoint(other_tab->width() / 2, 0));
  EXPECT_FALSE(dark(at(bar, {under_other.x(), other_tab->geometry().bottom()})))
      << "no accent rule under the other tabs";

  // One line of name and a 36 px control: 0.75 rem above and below, 1 rem beside.
  QWidget* chip = find("inuse-mine-chat-chatter-3b");
  QWidget* row = chip;
  while (row && row->objectName() != "model-row") row = row->parentWidget();
  ASSERT_NE(row, nullptr);
  QWidget* trigger = find("more-btn-mine-chat-chatter-3b");
  ASSERT_NE(trigger, nullptr);
  EXPECT_LE(row->height(), std::max(chip->height(), trigger->height()) + 2 * 12 + 2);
  EXPECT_LE(find("cap-mine-chatter:q4")->mapTo(row, QPoint()).x(), 16 + 2);
  // The actions close the row with the same 1 rem on the right, and sit 0.75 rem after the
  // right-hand text rather than in slots of their own widths.
  const int trigger_right = trigger->mapTo(row, QPoint(trigger->width(), 0)).x();
  EXPECT_LE(row->width() - trigger_right, 16 + 2);
  QLabel* meta = nullptr;
  for (auto* l : row->findChildren<QLabel*>())
    if ((l->alignment() & Qt::AlignRight) && l->isVisibleTo(row) && !l->text().isEmpty()) meta = l;
  ASSERT_NE(meta, nullptr);
  EXPECT_LE(chip->mapTo(row, QPoint()).x() - meta->mapTo(row, QPoint(meta->width(), 0)).x(), 12 + 2)
      << meta->text().toStdString();

  bool green = false;
  for (int x = 0; x < chip->width() / 3 && !green; ++x)
    for (int y = 0; y < chip->height() && !green; ++y) {
      const QColor c = at(chip, {x, y});
      green = c.green() > c.red() + 60 && c.green() > c.blue() + 20;
    }
  EXPECT_TRUE(green) << "the in-use chip starts with a green dot";
}

TEST_F(ModelsPage, SideSwitchStoresItsChoiceOnce) {
  EXPECT_FALSE(d.get<app::ModelsOps>().state().models_discover);
  app_test::edit(d.get<app::ModelsOps>()).mine_page = 3;
  click("models-view-mine");
  EXPECT_EQ(d.get<app::ModelsOps>().state().models_discover, false)
      << "the first click stores the side already shown";
  EXPECT_EQ(d.get<app::ModelsOps>().state().mine_page, 0u);
  open_discover();
  const uint64_t seq = disc().seq;
  click("models-view-discover");
  EXPECT_EQ(disc().seq, seq) << "the second click asks nothing";
}

// A skill the text tables do not know is drawn as its key, as every unknown key is; a pill with
// no label would be an empty bordered box.
TEST_F(ModelsPage, OnlyTheKnownSkillsShowAsPillsInTableOrderTwoAtMost) {
  d.get<app::SettingsOps>().set_language("en");
  open_discover();
  const auto pills = [&] {
    QStringList texts;
    for (QLabel* l : find("models-discover")->findChildren<QLabel*>())
      if (l->isVisibleTo(&w) && (l->text() == "Coding" || l->text() == "Tool use" ||
                                 l->text() == "Agents" || l->text().startsWith("models.skill.")))
        texts << l->text();
    return texts;
  };
  // The card as the catalog reader gives it: an unknown skill is dropped, the known ones keep
  // the table's order and only two show.
  const auto card = data::ModelCard::from_wire(
      nlohmann::json::parse(R"({"strengths":["s"],"skills":["agent","chat","tool_use","coding"],)"
                            R"("homepage":"https://h.example","licenseUrl":"https://l.example"})"));
  ASSERT_TRUE(card);
  // A refresh still on its way may bring the engine's list back, so the cards are set until
  // they show.
  ASSERT_TRUE(wait([&] {
    auto& models = app_test::edit(d.get<app::CatalogOps>()).discover.models;
    for (auto& m : models) m.card = card;
    flush();
    return pills().contains("Coding");
  }));
  const QStringList shown = pills();
  ASSERT_GE(shown.size(), 2);
  EXPECT_EQ(shown.mid(0, 2), (QStringList{"Coding", "Tool use"})) << shown.join(", ").toStdString();
  EXPECT_FALSE(shown.contains("Agents")) << shown.join(", ").toStdString();
  for (const QString& t : shown) EXPECT_FALSE(t.startsWith("models.skill.")) << t.toStdString();
}

TEST_F(ModelsPage, DiscoverChipsSortPagerUnfoldAndInstall) {
  d.get<app::SettingsOps>().set_language("en");
  open_discover();
  EXPECT_TRUE(shown("discover-chip-task-all"));
  EXPECT_TRUE(shown("discover-chip-task-chat"));
  EXPECT_TRUE(shown("tier-seg-all"));
  EXPECT_TRUE(shown("discover-runnable"));
  EXPECT_EQ(text("discover-sort").trimmed(), QString::fromUtf8("Sort: Added ↓"));
  // 12 families, five a page: three pages; family 0 recommends its q8_0. A start-up refresh
  // still on its way may redraw the list once more before it settles.
  ASSERT_TRUE(wait([&] { return shown("more-exp-Fam0:1b-q8_0"); }));
  // The list triggers and a card's quant count end in a painted caret, pointing down while
  // their list is closed, in both themes; not a "▾" of some fallback face.
  for (const char* theme : {"dark", "light"}) {
    d.get<app::SettingsOps>().set_theme(theme);
    flush();
    for (const char* id : {"discover-sort", "discover-installed", "more-exp-Fam0:1b-q8_0"}) {
      SCOPED_TRACE(std::string(id) + " " + theme);
      EXPECT_FALSE(text(id).contains(QChar(0x25BE)));
      EXPECT_TRUE(views_test::shows_caret(find(id), false));
    }
  }
  EXPECT_TRUE(shown("dl-more-chat-Fam0-1b-q8_0"));
  EXPECT_TRUE(shown("discover-page-num-2"));
  EXPECT_FALSE(find("discover-page-first")->isEnabled());
  gallery("models-discover");

  auto* list = dynamic_cast<views::models::DiscoverList*>(find("models-discover"));
  ASSERT_NE(list, nullptr);
  const uint64_t made = list->cards_made();
  click("more-exp-Fam0:1b-q8_0");
  EXPECT_EQ(list->cards_made(), made) << "unfolding and redrawing keep the cards' widgets";
  EXPECT_TRUE(views_test::shows_caret(find("more-exp-Fam0:1b-q8_0"), true)) << "unfolded";
  click("discover-sort");
  EXPECT_TRUE(views_test::shows_caret(find("discover-sort"), true)) << "its list open";
  click("discover-sort");
  EXPECT_TRUE(d.get<app::ModelsOps>().state().expanded_families.contains("Fam0:1b-q8_0"));
  EXPECT_FALSE(shown("dl-more-chat-Fam0-1b-q8_0")) << "unfolded: the rows carry the actions";
  EXPECT_TRUE(shown("dl-sub-chat-Fam0-1b-q3_k_m"));
  expect_discover_padding();
  gallery("models-discover-expanded");

  click("dl-sub-chat-Fam0-1b-q3_k_m");
  EXPECT_TRUE(wait([&] { return double_log().find("Fam0-1b-q3_k_m") != std::string::npos; }))
      << "the install click reaches the download pipeline";
  d.get<app::DownloadsOps>().cancel_download();
  flush();

  click("discover-page-next");
  EXPECT_EQ(disc().page, 1u);
  ASSERT_TRUE(shown("discover-page-num-0"));
  click("discover-page-num-0");
  EXPECT_EQ(disc().page, 0u);

  click("discover-chip-task-chat");
  EXPECT_EQ(disc().query.task, std::optional<std::string>("chat"));
  EXPECT_TRUE(wait([&] { return double_log().find("\"--task\"") != std::string::npos; }));

  {
    // The open panel is drawn over the list under the trigger; the list does not move.
    QWidget* discover = find("models-discover");
    QWidget* first = nullptr;
    for (QWidget* c : discover->findChildren<QWidget*>(QStringLiteral("family-card")))
      if (c->isVisible() &&
          (!first || c->mapTo(discover, QPoint()).y() < first->mapTo(discover, QPoint()).y()))
        first = c;
    ASSERT_NE(first, nullptr);
    const int top = first->mapTo(discover, QPoint()).y();
    click("discover-sort");
    ASSERT_TRUE(shown("sort-opt-size"));
    EXPECT_EQ(first->mapTo(discover, QPoint()).y(), top);
    QWidget* panel = find("discover-sort-panel");
    QWidget* trigger = find("discover-sort");
    const QRect at(panel->mapTo(&w, QPoint()), panel->size());
    const QRect under(trigger->mapTo(&w, QPoint()), trigger->size());
    EXPECT_GT(at.top(), under.bottom());
    EXPECT_EQ(at.right(), under.right());
    EXPECT_GT(at.bottom(), first->mapTo(&w, QPoint()).y())
        << "the panel reaches over the first card";
    const QPoint centre = panel->mapTo(&w, panel->rect().center());
    EXPECT_TRUE(w.childAt(centre) == panel || panel->isAncestorOf(w.childAt(centre)))
        << "nothing is drawn over the panel";
  }
  click("sort-opt-size");
  EXPECT_EQ(disc().query.sort, "size");
  EXPECT_FALSE(disc().reversed);
  EXPECT_FALSE(shown("sort-opt-size")) << "choosing closes the panel";
  EXPECT_EQ(text("discover-sort").trimmed(), QString::fromUtf8("Sort: Size ↑"));
  ASSERT_TRUE(wait([&] { return disc().loaded; }));
  const uint64_t seq = disc().seq;
  click("discover-sort");
  click("sort-opt-size");
  EXPECT_TRUE(disc().reversed) << "the same key flips the direction";
  EXPECT_EQ(text("discover-sort").trimmed(), QString::fromUtf8("Sort: Size ↓"));
  flush();
  EXPECT_EQ(disc().seq, seq) << "a flip asks the engine nothing";
  EXPECT_TRUE(wait([&] {
    const auto saved = config::load_detailed();
    return saved.prefs.discover_sort == "size" && saved.prefs.discover_desc;
  })) << "desktop.toml keeps the key and the direction";
}

// The discover body keeps 0.5 rem between all it holds: the error line, each card and the pager;
// the facet bar's two rows are 0.75 rem apart and 1 rem above the body.
TEST_F(ModelsPage, DiscoverBodyKeepsHalfARemBetweenItsLines) {
  d.get<app::SettingsOps>().set_language("en");
  open_discover();
  ASSERT_TRUE(wait([&] { return shown("discover-page-next"); }));
  app_test::edit(d.get<app::CatalogOps>()).discover.error = i18n::Message::verbatim("boom");
  flush();
  ASSERT_TRUE(shown("discover-error"));
  QWidget* discover = find("models-discover");
  std::vector<QWidget*> cards;
  for (QWidget* c : discover->findChildren<QWidget*>(QStringLiteral("family-card")))
    if (c->isVisibleTo(&w)) cards.push_back(c);
  ASSERT_EQ(cards.size(), 5u);
  const auto top = [&](QWidget* x) { return x->mapTo(discover, QPoint(0, 0)).y(); };
  const auto bottom = [&](QWidget* x) { return top(x) + x->height(); };
  std::sort(cards.begin(), cards.end(), [&](QWidget* a, QWidget* b) { return top(a) < top(b); });
  EXPECT_EQ(top(cards.front()) - bottom(find("discover-error")), 8) << "error line to first card";
  for (size_t i = 1; i < cards.size(); ++i) EXPECT_EQ(top(cards[i]) - bottom(cards[i - 1]), 8);
  EXPECT_EQ(top(find("discover-page-next")->parentWidget()) - bottom(cards.back()), 8)
      << "last card to the pager";
  QWidget* chips = find("discover-chip-task-all")->parentWidget();
  QWidget* search = find("input-models-search")->parentWidget();
  QWidget* ladder = find("tier-seg-all")->parentWidget();
  const int row1_end = std::max(bottom(chips), bottom(search));
  int row2_top = top(ladder), row2_end = bottom(ladder);
  for (const char* id : {"discover-installed", "discover-runnable", "discover-sort"}) {
    row2_top = std::min(row2_top, top(find(id)));
    row2_end = std::max(row2_end, bottom(find(id)));
  }
  EXPECT_EQ(row2_top - row1_end, 12) << "between the facet bar's rows";
  EXPECT_EQ(top(find("discover-error")) - row2_end, 16) << "facet bar to the body";
}

// A press where the user points: on whatever the window shows there, the click-away layer
// included.
void press_at(QWidget& window, QWidget* over, QPoint local) {
  const QPoint at = over->mapTo(&window, local);
  QWidget* target = window.childAt(at);
  ASSERT_NE(target, nullptr);
  QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&window, at));
}

TEST_F(ModelsPage, AnOpenDropdownClosesOnAClickElsewhereAndGivesWayToTheOther) {
  open_discover();
  click("discover-sort");
  ASSERT_TRUE(shown("discover-sort-panel"));
  // A click on the page heading, far from the panel, closes it and does nothing else.
  const auto query = disc().query;
  press_at(w, find("models-view-mine"), QPoint(4, 4));
  flush();
  EXPECT_FALSE(shown("discover-sort-panel"));
  EXPECT_EQ(d.get<app::ModelsOps>().state().models_discover, std::optional<bool>(true))
      << "the click that closes the dropdown does not reach the control under it";
  EXPECT_EQ(disc().query, query);

  // With one dropdown open, the other trigger opens its own in its place.
  click("discover-installed");
  ASSERT_TRUE(shown("discover-installed-panel"));
  press_at(w, find("discover-sort"), find("discover-sort")->rect().center());
  flush();
  EXPECT_FALSE(shown("discover-installed-panel"));
  EXPECT_TRUE(shown("discover-sort-panel"));
  // Its own trigger closes it again; an item still chooses.
  press_at(w, find("discover-sort"), find("discover-sort")->rect().center());
  flush();
  EXPECT_FALSE(shown("discover-sort-panel"));
  click("discover-installed");
  press_at(w, find("inst-opt-no"), find("inst-opt-no")->rect().center());
  flush();
  EXPECT_EQ(disc().query.installed, std::optional<std::string>("no"));
  EXPECT_FALSE(shown("discover-installed-panel"));

  // Going to another page (from the tray, say) takes an open dropdown and its layer along.
  click("discover-sort");
  ASSERT_TRUE(shown("discover-sort-panel"));
  d.navigate(nav::Page::Engine);
  flush();
  EXPECT_FALSE(shown("discover-sort-panel"));
  EXPECT_FALSE(shown("models-popup-dismiss"));
}

TEST_F(ModelsPage, DiscoverSearchUnfoldsAndEmptyAndLoadingLines) {
  d.get<app::SettingsOps>().set_language("en");
  open_discover();
  app_test::edit(d.get<app::CatalogOps>()).discover.page = 2;
  d.input("input-models-search")->set_text("  FAM1 ");
  flush();
  EXPECT_EQ(disc().page, 0u) << "typing goes back to the first page";
  EXPECT_TRUE(shown("family-Fam1:2b-q4_k_m"));
  EXPECT_TRUE(shown("family-Fam10:3b-q8_0"));
  EXPECT_FALSE(shown("family-Fam2:3b-q4_k_m"));
  EXPECT_TRUE(shown("dl-sub-translate-Fam1-2b-q8_0")) << "a search unfolds the card";
  EXPECT_TRUE(text("more-exp-Fam1:2b-q4_k_m").startsWith("5 quants"));
  gallery("models-discover-filtered");
  d.input("input-models-search")->set_text("zzz");
  flush();
  EXPECT_TRUE(shown("discover-empty"));
  EXPECT_EQ(text("discover-empty"), QString::fromUtf8("No matching models — try another filter"));
  gallery("models-discover-empty");
  d.input("input-models-search")->set_text("");
  {
    auto& s = app_test::edit(d.get<app::CatalogOps>()).discover;
    s.models.clear();
    s.loaded = false;
  }
  flush();
  EXPECT_EQ(text("discover-empty"), QString::fromUtf8("Loading…"));
  gallery("models-discover-loading");
}

// Paging and typing swap the families on the page: the cards that leave take the new families
// in place (no card is made), and each then shows its new family only, with the ids named after
// it and none of the old family's unfolded rows.
TEST_F(ModelsPage, SwappedFamiliesReuseTheCardsThatLeft) {
  d.get<app::SettingsOps>().set_language("en");
  open_discover();
  ASSERT_TRUE(wait([&] { return shown("more-exp-Fam0:1b-q8_0"); }));
  auto* list = dynamic_cast<views::models::DiscoverList*>(find("models-discover"));
  ASSERT_NE(list, nullptr);
  const auto cards = [&] {
    std::map<QWidget*, std::string> out;
    for (QWidget* c : list->findChildren<QWidget*>())
      if (c->objectName().startsWith("family-") && c->objectName() != "family-card" &&
          c->isVisibleTo(&w))
        out[c] = c->objectName().mid(7).toStdString();
    return out;
  };
  const auto unfolded_rows = [&] {
    int n = 0;
    for (QWidget* c : list->findChildren<QWidget*>())
      n += c->objectName().startsWith("dl-sub-") && c->isVisibleTo(&w);
    return n;
  };
  click("more-exp-Fam0:1b-q8_0");
  ASSERT_GT(unfolded_rows(), 0);
  const auto before = cards();
  ASSERT_EQ(before.size(), 5u);
  const uint64_t made = list->cards_made();

  struct Step {
    const char* what;
    std::function<void()> act;
  };
  const std::vector<Step> steps{
      {"the next page", [&] { click("discover-page-next"); }},
      {"a search", [&] { d.input("input-models-search")->set_text("fam1"); }},
      {"a narrower search", [&] { d.input("input-models-search")->set_text("fam11"); }},
  };
  auto previous = before;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    step.act();
    flush();
    const auto now = cards();
    ASSERT_FALSE(now.empty()) << step.what;
    EXPECT_EQ(list->cards_made(), made) << step.what << ": no card is made";
    for (const auto& [card, key] : now) {
      EXPECT_TRUE(before.contains(card)) << step.what << ": " << key << " has a new widget";
      EXPECT_NE(card->findChild<QWidget*>(QString::fromStdString("more-exp-" + key)), nullptr)
          << step.what << ": the card of " << key << " keeps another family's ids";
      if (previous.contains(card) && previous.at(card) != key) {
        EXPECT_EQ(
            card->findChild<QWidget*>(QString::fromStdString("more-exp-" + previous.at(card))),
            nullptr)
            << step.what;
      }
    }
    if (i == 0) {
      EXPECT_EQ(unfolded_rows(), 0) << "no family of the next page is unfolded";
    }
    previous = now;
  }
}

// A search that swaps the models under the unfolded rows keeps each row's control and renames
// it after its new model: a click on it then installs the model it is named after, not the one
// the row showed before.
TEST_F(ModelsPage, ARowSwappedToAnotherModelInstallsTheNewModel) {
  d.get<app::SettingsOps>().set_language("en");
  open_discover();
  ASSERT_TRUE(wait([&] { return shown("more-exp-Fam0:1b-q8_0"); }));
  const auto controls = [&] {
    std::map<QWidget*, QString> out;
    for (auto* b : w.findChildren<QPushButton*>())
      if (b->objectName().startsWith("dl-sub-") && b->isVisibleTo(&w)) out[b] = b->objectName();
    return out;
  };
  struct Swap {
    const char* from;
    const char* to;
  } swaps[] = {{"fam10", "fam11"}, {"fam11", "fam10"}};
  for (const Swap& swap : swaps) {
    SCOPED_TRACE(std::string(swap.from) + " -> " + swap.to);
    d.input("input-models-search")->set_text(swap.from);
    flush();
    const auto before = controls();
    ASSERT_FALSE(before.empty());
    d.input("input-models-search")->set_text(swap.to);
    flush();
    QPushButton* renamed = nullptr;
    for (const auto& [b, id] : controls())
      if (before.contains(b) && before.at(b) != id) renamed = static_cast<QPushButton*>(b);
    ASSERT_NE(renamed, nullptr) << "a row that serves another model keeps its control";
    const std::string rest = renamed->objectName().toStdString().substr(7);  // "{cap}-{model}"
    const std::string model = rest.substr(rest.find('-') + 1);
    const std::string before_log = double_log();
    QTest::mouseClick(renamed, Qt::LeftButton, {}, renamed->rect().center());
    ASSERT_TRUE(wait([&] { return double_log().size() > before_log.size(); }));
    EXPECT_NE(double_log().substr(before_log.size()).find(model), std::string::npos)
        << "the click installs " << model;
    d.get<app::DownloadsOps>().cancel_download();
    flush();
  }
}

TEST_F(ModelsPage, ModelCardDetailsOpenOneCardAtATime) {
  d.get<app::SettingsOps>().set_language("en");
  open_discover();
  {
    auto& s = app_test::edit(d.get<app::CatalogOps>()).discover;
    for (auto& m : s.models)
      if (m.family == "Fam0" || m.family == "Fam1") {
        data::ModelCard c;
        c.strengths = {"Fast answers"};
        c.homepage = "https://example.org/fam//";
        c.license_url = "https://example.org/license";
        m.card = c;
      }
  }
  flush();
  EXPECT_FALSE(shown("card-toggle-more-Fam2:3b-q4_k_m")) << "no card, no licence: no toggle";
  {
    // The toggle's caret takes the toggle's text colour: muted at rest, the text colour under
    // the pointer.
    QWidget* toggle = find("card-toggle-more-Fam0:1b-q8_0");
    QColor rest, hovered;
    EXPECT_TRUE(views_test::shows_caret(toggle, false, &rest));
    toggle->setAttribute(Qt::WA_UnderMouse);
    EXPECT_TRUE(views_test::shows_caret(toggle, false, &hovered));
    toggle->setAttribute(Qt::WA_UnderMouse, false);
    const auto dark = [](const QColor& c) { return c.red() + c.green() + c.blue(); };
    EXPECT_LT(dark(hovered) + 60, dark(rest))
        << rest.name().toStdString() << " " << hovered.name().toStdString();
  }
  click("card-toggle-more-Fam0:1b-q8_0");
  EXPECT_TRUE(views_test::shows_caret(find("card-toggle-more-Fam0:1b-q8_0"), true));
  EXPECT_EQ(d.get<app::ModelsOps>().state().open_model_card,
            std::optional<std::string>("Fam0:1b-q8_0"));
  ASSERT_TRUE(shown("card-home-more-Fam0:1b-q8_0"));
  {
    // The details stand under a 1 px line across the card, between the size line and the rows.
    QWidget* rule = find("card-rule-more-Fam0:1b-q8_0");
    ASSERT_TRUE(rule && rule->isVisibleTo(&w));
    EXPECT_EQ(rule->height(), 1);
    const int y = rule->mapTo(&w, QPoint()).y();
    EXPECT_LT(find("card-toggle-more-Fam0:1b-q8_0")->mapTo(&w, QPoint(0, 0)).y() +
                  find("card-toggle-more-Fam0:1b-q8_0")->height(),
              y);
    EXPECT_GE(find("card-home-more-Fam0:1b-q8_0")->mapTo(&w, QPoint()).y(), y + 8);
  }
  EXPECT_EQ(text("card-home-more-Fam0:1b-q8_0"), QString::fromUtf8("example.org/fam ↗"));
  EXPECT_EQ(text("card-license-more-Fam0:1b-q8_0"), QString::fromUtf8("Full license ↗"));
  gallery("models-discover-card");
  click("card-toggle-more-Fam1:2b-q4_k_m");
  EXPECT_EQ(d.get<app::ModelsOps>().state().open_model_card,
            std::optional<std::string>("Fam1:2b-q4_k_m"));
  EXPECT_FALSE(shown("card-home-more-Fam0:1b-q8_0")) << "opening one card closes the other";
  click("card-toggle-more-Fam1:2b-q4_k_m");
  EXPECT_FALSE(d.get<app::ModelsOps>().state().open_model_card);
}

TEST_F(ModelsPage, BannersShowInOrderAndDismiss) {
  {
    auto& dl = app_test::edit(d.get<app::DownloadsOps>());
    dl.remove_error = i18n::Message::verbatim("model is in use");
    dl.error = std::pair{std::string("m"), i18n::Message::verbatim("disk full")};
    dl.warning = std::pair{std::string("m"), std::string("This model will not fit here.")};
  }
  app_test::edit(d.get<app::SelectionOps>()).switch_error = "no slot";
  flush();
  EXPECT_TRUE(shown("lib-rm-err-dismiss"));
  EXPECT_TRUE(shown("lib-dl-err-dismiss"));
  EXPECT_TRUE(shown("dl-warn-force"));
  EXPECT_TRUE(shown("dl-warn-cancel"));
  for (const char* id : {"dl-warn-force", "dl-warn-cancel"})
    views_test::expect_room_around_label(find(id), 16, 8);
  EXPECT_TRUE(shown("lib-switch-err-dismiss"));
  gallery("models-banners");
  click("lib-dl-err-dismiss");
  EXPECT_FALSE(d.get<app::DownloadsOps>().state().error);
  click("dl-warn-cancel");
  EXPECT_FALSE(d.get<app::DownloadsOps>().state().warning);
  click("lib-switch-err-dismiss");
  EXPECT_FALSE(d.get<app::SelectionOps>().state().switch_error);
  click("lib-rm-err-dismiss");
  EXPECT_FALSE(d.get<app::DownloadsOps>().state().remove_error);
}

TEST_F(ModelsPage, AnAdvisedAgainstDownloadWarnsAndDownloadAnywaySkipsTheCheck) {
  d.get<app::SettingsOps>().set_language("en");
  const auto fixtures =
      std::filesystem::temp_directory_path() / ("models-page-warn-" + std::to_string(::getpid()));
  std::filesystem::create_directories(fixtures);
  std::ofstream(fixtures / "download-check.json")
      << R"({"fits": false, "message": "Needs 64 GB of memory; this machine has 24 GB."})";
  serve::engine::set_env_var("ORVALIS_DOUBLE_FIXTURES", fixtures.string());
  open_discover();
  ASSERT_TRUE(wait([&] { return shown("dl-more-chat-Fam0-1b-q8_0"); }));
  click("dl-more-chat-Fam0-1b-q8_0");
  ASSERT_TRUE(wait([&] { return shown("dl-warn-force"); }));
  EXPECT_FALSE(d.get<app::DownloadsOps>().state().downloading) << "the check stopped it";
  bool titled = false;
  for (auto* l : w.findChildren<QLabel*>())
    titled |= l->isVisibleTo(&w) && l->text().contains("Needs 64 GB of memory");
  EXPECT_TRUE(titled) << "the banner's title is the engine's own advice";
  EXPECT_EQ(count(double_log(), R"("argv":["--json","download","Fam0-1b-q8_0"])"), 0u);

  click("dl-warn-force");
  EXPECT_FALSE(shown("dl-warn-force")) << "the warning goes as the download starts";
  ASSERT_TRUE(wait([&] { return !d.get<app::DownloadsOps>().state().downloading; }));
  {
    const auto& err = d.get<app::DownloadsOps>().state().error;
    EXPECT_FALSE(err) << (err ? err->second.to_text() : std::string()) << double_log();
  }
  EXPECT_EQ(count(double_log(), R"("argv":["--json","download","Fam0-1b-q8_0"])"), 1u)
      << "Download anyway runs the job without a second check";
  EXPECT_EQ(count(double_log(), R"(["--json","download","Fam0-1b-q8_0","--check")"), 1u);
  serve::engine::set_env_var("ORVALIS_DOUBLE_FIXTURES", std::nullopt);
  std::filesystem::remove_all(fixtures);
}

TEST_F(ModelsPage, AtTheSmallestWindowTheTaskChipsWrapAndEveryControlStaysInView) {
  d.get<app::SettingsOps>().set_language("en");
  open_discover();
  ASSERT_TRUE(wait([&] { return shown("dl-more-chat-Fam0-1b-q8_0"); }));
  w.resize(960, 600);
  flush();
  QWidget* viewport = find("content-host")->parentWidget();
  ASSERT_NE(viewport, nullptr);
  for (const char* id : {"discover-sort", "input-models-search", "import-open",
                         "dl-more-chat-Fam0-1b-q8_0", "discover-chip-task-write"}) {
    QWidget* x = find(id);
    ASSERT_NE(x, nullptr) << id;
    EXPECT_LE(x->mapTo(viewport, QPoint(x->width(), 0)).x(), viewport->width())
        << id << " is cut off at the right edge";
  }
  EXPECT_GT(find("discover-chip-task-write")->mapTo(&w, QPoint()).y(),
            find("discover-chip-task-all")->mapTo(&w, QPoint()).y())
      << "the chips that do not fit go to a second line";
  gallery("models-discover-smallest");
  w.resize(1280, 900);
  flush();
  const auto centre_y = [&](const char* id) {
    QWidget* x = find(id);
    return x->mapTo(&w, QPoint(0, x->height() / 2)).y();
  };
  EXPECT_NEAR(centre_y("discover-chip-task-write"), centre_y("discover-chip-task-all"), 2)
      << "one line when there is room";
}

// The smallest window, 800 x 500, with the writing model in use for all four writing modes (its
// chip lists them all), long model names in both scripts and every banner up: the page is no
// wider than the window, and the import button and each banner's dismiss cross are in sight and
// answer a click where the user sees them.
TEST_F(ModelsPage, AtTheSmallestWindowTheWholePageFitsWithEveryWritingModeInUse) {
  const std::string long_name =
      "Quill 写作与校对全能长名模型 Extended Multilingual Writing Edition " + std::string(24, 'W');
  ASSERT_TRUE(wait([&] {
    auto& c = app_test::edit(d.get<app::CatalogOps>());
    for (auto& m : c.models)
      if (m.id == "quill-7b" || m.id == "chatter-3b") {
        m.display_title = long_name;
        c.installed_ids.insert(m.id);
      }
    flush();
    return shown("inuse-mine-write-quill-7b");
  }));
  // The chip's label: where the row has room, all on one line.
  const auto chip_label = [&] {
    QLabel* label = nullptr;
    for (auto* l : find("inuse-mine-write-quill-7b")->findChildren<QLabel*>())
      if (l->text().contains(QString::fromUtf8(i18n::tr("cap.write.mode.slides")))) label = l;
    return label;
  };
  for (const char* lang : {"en", "zh"}) {
    d.get<app::SettingsOps>().set_language(lang);
    flush();
    QLabel* label = chip_label();
    ASSERT_NE(label, nullptr) << lang;
    EXPECT_LT(label->height(), QFontMetrics(label->font()).height() * 3 / 2)
        << lang << ": the chip wraps in a wide row";
  }
  show_window(800, 500);
  QWidget* viewport = find("content-host")->parentWidget();
  ASSERT_NE(viewport, nullptr);
  for (const char* lang : {"en", "zh"}) {
    SCOPED_TRACE(lang);
    d.get<app::SettingsOps>().set_language(lang);
    {
      auto& dl = app_test::edit(d.get<app::DownloadsOps>());
      dl.remove_error = i18n::Message::verbatim("model is in use");
      dl.error = std::pair{std::string("m"), i18n::Message::verbatim("disk full")};
      dl.warning = std::pair{std::string("m"), std::string("This model will not fit here.")};
    }
    app_test::edit(d.get<app::SelectionOps>()).switch_error = "no slot";
    flush();
    ASSERT_TRUE(shown("inuse-mine-write-quill-7b"));
    EXPECT_LE(find("content-host")->width(), viewport->width())
        << "the page is wider than the window";
    for (const char* id :
         {"import-open", "lib-rm-err-dismiss", "lib-dl-err-dismiss", "lib-switch-err-dismiss",
          "inuse-mine-write-quill-7b", "more-btn-mine-write-quill-7b"}) {
      QWidget* x = find(id);
      ASSERT_NE(x, nullptr) << id;
      EXPECT_LE(x->mapTo(viewport, QPoint(x->width(), 0)).x(), viewport->width())
          << id << " is cut off at the right edge";
    }
    // The chip's label wraps onto as many lines as its words need, all of them inside the chip.
    QWidget* chip = find("inuse-mine-write-quill-7b");
    QLabel* label = chip_label();
    ASSERT_NE(label, nullptr);
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    EXPECT_LE(label->mapTo(chip, QPoint(0, label->height())).y(), chip->height());
    fit_probe::check_fits(&w, lang);
    drive.click_seen("lib-dl-err-dismiss");
    EXPECT_FALSE(d.get<app::DownloadsOps>().state().error) << "the cross took the click";
    drive.click_seen("lib-rm-err-dismiss");
    EXPECT_FALSE(d.get<app::DownloadsOps>().state().remove_error);
    drive.click_seen("lib-switch-err-dismiss");
    EXPECT_FALSE(d.get<app::SelectionOps>().state().switch_error);
  }
  // The discover side with the writing model's card first on the list.
  drive.click_seen("models-view-discover");
  ASSERT_TRUE(wait([&] {
    auto& c = app_test::edit(d.get<app::CatalogOps>());
    if (c.discover.loaded &&
        std::ranges::none_of(c.discover.models, [](const auto& m) { return m.id == "quill-7b"; }))
      for (const auto& m : c.models)
        if (m.id == "quill-7b") {
          auto listed = m;
          listed.variant = "7b";
          c.discover.models.insert(c.discover.models.begin(), listed);
        }
    flush();
    return shown("inuse-sub-write-quill-7b");
  })) << "the writing model's card shows its chip"
      << [&] {
           std::string o;
           for (auto* x : w.findChildren<QWidget*>())
             if (x->objectName().startsWith("inuse") || x->objectName().contains("quill"))
               o += x->objectName().toStdString() + (x->isVisibleTo(&w) ? "+ " : "- ");
           return o;
         }();
  for (const char* lang : {"en", "zh"}) {
    SCOPED_TRACE(lang);
    d.get<app::SettingsOps>().set_language(lang);
    flush();
    fit_probe::check_fits(&w, std::string("discover ") + lang);
  }
}

// Relative luminance contrast of two opaque colours.
double contrast(QColor a, QColor b) {
  const auto lum = [](QColor c) {
    const auto lin = [](double v) {
      v /= 255.0;
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.red()) + 0.7152 * lin(c.green()) + 0.0722 * lin(c.blue());
  };
  const double x = lum(a), y = lum(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// What the frame, the facet bar and its dropdowns are drawn with: each control's box as its
// sheet carries it, the shadows under the chosen segments and the open panel, the muted caret of
// a highlighted trigger and the header's items at its top.
TEST_F(ModelsPage, TheFrameAndTheFiltersLookAsDesigned) {
  d.get<app::SettingsOps>().set_language("en");
  open_discover();
  click("discover-sort");
  click("sort-opt-size");  // highlights the sort trigger
  click("discover-sort");
  ASSERT_TRUE(shown("sort-opt-size"));
  const auto sheet = [&](const char* id) { return find(id)->styleSheet(); };
  const struct {
    const char* id;
    std::vector<const char*> has;
    std::vector<const char*> lacks;
  } boxes[] = {
      {"discover-sort-panel", {"border-radius:12px;"}, {}},
      {"sort-opt-size", {"padding:8px 12px;", "border-radius:8px;", "font-weight:600;"}, {}},
      {"sort-opt-fit", {"padding:8px 12px;", "border-radius:8px;", "font-weight:400;"}, {}},
      {"tier-seg-all", {"padding:3px 12px;", "border-radius:6px;", "font-weight:600;"}, {}},
      {"tier-seg-entry", {"padding:3px 12px;", "font-weight:400;"}, {}},
      {"import-open",
       {"border-radius:9px;", "padding:6px 12px;",
        ":hover{border:1px solid #ff5b7bb0;color:#ff22417e;"},
       {}},
      {"models-view-discover", {"padding:4px 16px;", "border-radius:6px;", "font-weight:600;"}, {}},
      {"models-view-mine",
       {"padding:4px 16px;", "font-weight:600;", ":hover{color:#ff1b1a17;"},
       {"font-weight:400;"}},
  };
  for (const auto& b : boxes) {
    ASSERT_TRUE(shown(b.id)) << b.id;
    for (const char* part : b.has)
      EXPECT_TRUE(sheet(b.id).contains(part))
          << b.id << " lacks " << part << ": " << sheet(b.id).toStdString();
    for (const char* part : b.lacks)
      EXPECT_FALSE(sheet(b.id).contains(part)) << b.id << " has " << part;
  }

  // The highlighted sort trigger's caret is muted, not in the accent.
  QColor caret;
  ASSERT_TRUE(views_test::shows_caret(find("discover-sort"), true, &caret));
  EXPECT_LT(std::abs(caret.blue() - caret.red()), 40) << caret.name().toStdString();

  // Shadows: under the open panel, and under the chosen segment of each track only.
  QWidget* panel = find("discover-sort-panel");
  const QPoint below = panel->mapTo(&w, QPoint(panel->width() / 2, panel->height() + 6));
  const QColor open_shot = w.grab().toImage().pixelColor(below);
  click("discover-sort");
  ASSERT_FALSE(shown("sort-opt-size"));
  const QColor closed_shot = w.grab().toImage().pixelColor(below);
  EXPECT_LT(open_shot.lightness(), closed_shot.lightness() - 2)
      << "the open panel casts a shadow: " << open_shot.name().toStdString() << " over "
      << closed_shot.name().toStdString();
  const QImage shot = w.grab().toImage();
  const auto under = [&](const char* id) {
    QWidget* x = find(id);
    return shot.pixelColor(x->mapTo(&w, QPoint(x->width() / 2, x->height())));
  };
  const QColor track = theme::MUTED_FILL.pick();
  for (auto [chosen, other] : {std::pair{"tier-seg-all", "tier-seg-entry"},
                               std::pair{"models-view-discover", "models-view-mine"}}) {
    EXPECT_LT(under(chosen).lightness(), track.lightness()) << chosen << " casts no shadow";
    EXPECT_EQ(under(other).name(), track.name()) << other << " casts a shadow";
  }

  // The header's items stand at its top.
  QWidget* title = nullptr;
  for (auto* l : find("page-models")->findChildren<QLabel*>())
    if (l->isVisibleTo(&w) && l->text() == "Models") title = l;
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(find("import-open")->mapTo(&w, QPoint()).y(), title->mapTo(&w, QPoint()).y());
}

// Under the pointer the in-use chip's label stays easy to read: at least 4.5 : 1 against the
// chip, in both themes.
TEST_F(ModelsPage, TheInUseChipReadsUnderThePointer) {
  d.get<app::SettingsOps>().set_language("en");
  ASSERT_TRUE(wait([&] { return shown("inuse-mine-chat-chatter-3b"); }));
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    d.get<app::SettingsOps>().set_theme(theme);
    flush();
    QWidget* chip = find("inuse-mine-chat-chatter-3b");
    QLabel* label = nullptr;
    for (auto* l : chip->findChildren<QLabel*>())
      if (l->text() == "In use") label = l;
    ASSERT_NE(label, nullptr);
    looks_probe::point_at(chip, true);
    const QImage img = chip->grab().toImage();
    const qreal dpr = img.devicePixelRatio();
    const QColor bg = img.pixelColor(QPoint(4, chip->height() / 2) * dpr);
    double best = 1;
    const QRect r(label->mapTo(chip, QPoint()), label->size());
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        best = std::max(best, contrast(img.pixelColor(QPoint(x, y) * dpr), bg));
    EXPECT_GE(best, 4.5) << "on " << bg.name().toStdString();
    looks_probe::point_at(chip, false);
  }
}

TEST_F(ModelsPage, ALongModelNameIsCutAndKeepsItsRowInView) {
  serve::finetune::ImportedModel long_one;
  long_one.id = "imp-long";
  long_one.name = "A locally imported model whose file name runs on and on " + std::string(60, 'W');
  long_one.category = "chat";
  long_one.installed = true;
  long_one.gguf_path = "/m/long.gguf";
  long_one.size_bytes = 1'000'000;
  app_test::edit(d.get<app::ImportOps>()).imported = {long_one};
  d.get<app::ModelsOps>().choose_mine_tab(2);
  w.resize(960, 600);
  flush();
  ASSERT_TRUE(shown("myimp-imp-long-name"));
  QWidget* viewport = find("content-host")->parentWidget();
  for (const char* id : {"myimp-use-imp-long", "myimp-imp-long-name"}) {
    QWidget* x = find(id);
    ASSERT_NE(x, nullptr) << id;
    EXPECT_LE(x->mapTo(viewport, QPoint(x->width(), 0)).x(), viewport->width())
        << id << " is cut off at the right edge";
  }
  auto* name = dynamic_cast<fit_text::FitText*>(find("myimp-imp-long-name"));
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(name->shown().endsWith(QChar(fit_text::ELLIPSIS))) << name->shown().toStdString();
  EXPECT_TRUE(name->toolTip().contains(QString::fromStdString(long_one.name)));
}

TEST_F(ModelsPage, CopyableIdIsCutByItsWidthAndCopiesWhole) {
  views::models::IdCopy copy(d, "mine");
  const QFontMetrics fm = [&] {
    copy.sync("x", std::nullopt, 1);
    return copy.fontMetrics();
  }();
  const auto shown_id = [&] { return copy.text().section(QStringLiteral("  "), 0, 0); };
  // Narrow letters: more than forty of them still fit in 220 px and stay whole.
  const std::string narrow(45, 'i');
  ASSERT_LT(fm.horizontalAdvance(QString::fromStdString(narrow)), 220);
  copy.sync(narrow, std::nullopt, 1);
  EXPECT_EQ(shown_id(), QString::fromStdString(narrow));
  // A wide one is cut with "…" to at most 220 px; the tooltip keeps it all.
  const std::string wide(80, 'W');
  copy.sync(wide, std::nullopt, 1);
  EXPECT_TRUE(shown_id().endsWith(QChar(0x2026))) << shown_id().toStdString();
  EXPECT_LE(fm.horizontalAdvance(shown_id()), 220);
  EXPECT_TRUE(ui::access::tip_text(copy.toolTip()).startsWith(QString::fromStdString(wide)));
  EXPECT_EQ(copy.objectName(), QString::fromStdString("idcopy-mine-" + wide));
}

TEST_F(ModelsPage, ImportButtonSaysScanningOnlyWhileItsOpenPanelWorks) {
  d.get<app::SettingsOps>().set_language("en");
  serve::finetune::ImportCandidate waiting;
  waiting.ggufPath = "/m/waiting.gguf";
  {
    auto& imp = app_test::edit(d.get<app::ImportOps>());
    imp.candidates = {waiting};
    imp.busy = true;  // an import operation runs, the panel is closed
  }
  flush();
  EXPECT_EQ(text("import-open").trimmed(), QStringLiteral("+ Import"));
  EXPECT_TRUE(shown("import-badge")) << "a pending candidate is counted while the panel is shut";
  click("import-open");
  ASSERT_TRUE(d.get<app::ImportOps>().state().open);
  EXPECT_EQ(text("import-open").trimmed(), QString::fromUtf8("+ Scanning…"));
  EXPECT_FALSE(shown("import-badge"));
  app_test::edit(d.get<app::ImportOps>()).busy = false;
  flush();
  EXPECT_EQ(text("import-open").trimmed(), QStringLiteral("+ Import"));
}

}  // namespace

namespace {

TEST_F(ModelsPage, LicenceSummaryRowsOfTheCardDetails) {
  d.get<app::SettingsOps>().set_language("en");
  open_discover();
  struct Case {
    std::string name;
    std::optional<std::pair<std::string, std::string>> tier;
    bool nc;
    std::vector<std::string> points_en;
    QString want;
  };
  const std::vector<Case> cases{
      {"Apache-2.0",
       std::nullopt,
       false,
       {"Commercial use allowed"},
       QString::fromUtf8("\u2068Apache-2.0\u2069")},
      {"Research",
       std::nullopt,
       true,
       {},
       QString::fromUtf8("\u2068Research\u2069 · Non-commercial")},
      {"", std::nullopt, true, {}, "Non-commercial"},
      {"Tiered",
       std::pair<std::string, std::string>{"分级", "Tier B"},
       true,
       {},
       QString::fromUtf8("\u2068Tiered\u2069 · Tier B")},
  };
  for (const Case& c : cases) {
    {
      auto& s = app_test::edit(d.get<app::CatalogOps>()).discover;
      for (auto& m : s.models)
        if (m.family == "Fam0") {
          data::license::License l;
          l.name = c.name;
          l.tier_label = c.tier;
          l.non_commercial = c.nc;
          l.points_en = c.points_en;
          m.license = l;
        }
    }
    app_test::edit(d.get<app::ModelsOps>()).open_model_card = "Fam0:1b-q8_0";
    // A new look redraws the details, which otherwise keep what they drew for the same model.
    d.get<app::SettingsOps>().set_theme("dark");
    flush();
    d.get<app::SettingsOps>().set_theme("light");
    flush();
    ASSERT_TRUE(shown("card-license-summary-more-Fam0:1b-q8_0")) << c.name;
    EXPECT_EQ(text("card-license-summary-more-Fam0:1b-q8_0"), c.want) << c.name;
    bool point_shown = c.points_en.empty();
    for (auto* l : w.findChildren<QLabel*>())
      if (l->isVisibleTo(&w) &&
          l->text() == QString::fromUtf8("· ") +
                           QString::fromStdString(c.points_en.empty() ? "" : c.points_en[0]))
        point_shown = true;
    EXPECT_TRUE(point_shown) << c.name;
  }
}

// A name from the catalog may carry direction controls: "report\u202Etxt.exe" reads
// "reportexe.txt". Wherever the page shows such a name it stands isolated, so it cannot turn the
// text around it: the card's title, the licence summary and the licence line of the tooltip.
TEST_F(ModelsPage, CatalogNamesAndLicencesAreShownIsolated) {
  d.get<app::SettingsOps>().set_language("en");
  open_discover();
  const std::string hostile = "report\u202Etxt.exe";
  const QString isolated = QString::fromStdString(dessaro_core::text::isolate(hostile));
  std::string card_id;
  {
    auto& s = app_test::edit(d.get<app::CatalogOps>()).discover;
    for (auto& m : s.models)
      if (m.family == "Fam0") {
        m.display_title = hostile;
        data::license::License l;
        l.name = hostile;
        m.license = l;
      }
  }
  app_test::edit(d.get<app::ModelsOps>()).open_model_card = "Fam0:1b-q8_0";
  d.get<app::SettingsOps>().set_theme("dark");
  flush();
  d.get<app::SettingsOps>().set_theme("light");
  flush();
  QWidget* family = nullptr;
  for (QWidget* x : w.findChildren<QWidget*>())
    if (x->objectName().startsWith("family-Fam0:") && x->isVisibleTo(&w)) family = x;
  ASSERT_NE(family, nullptr);
  const auto labels = [&](bool tips) {
    QStringList out;
    for (auto* l : family->findChildren<QLabel*>())
      if (l->isVisibleTo(&w)) out << (tips ? l->toolTip() : l->text());
    // The spec line, which carries the licence in its tooltip, is a one-line cut text.
    for (QWidget* x : family->findChildren<QWidget*>())
      if (auto* t = dynamic_cast<fit_text::FitText*>(x); t && t->isVisibleTo(&w))
        out << (tips ? t->toolTip() : t->text());
    return out;
  };
  const auto title = [&] {
    QStringList out;
    for (QWidget* x : family->findChildren<QWidget*>())
      if (auto* t = dynamic_cast<fit_text::FitText*>(x); t && t->isVisibleTo(&w))
        out << t->text() << t->toolTip();
    return out;
  };
  const struct {
    const char* place;
    std::function<QStringList()> texts;
  } cases[] = {
      {"card title", title},
      {"licence summary",
       [&] { return QStringList{text("card-license-summary-more-Fam0:1b-q8_0")}; }},
      {"licence tooltip", [&] { return labels(true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    const QStringList texts = c.texts();
    const auto naming =
        std::ranges::find_if(texts, [](const QString& t) { return t.contains("report"); });
    ASSERT_NE(naming, texts.end()) << "the name is shown";
    EXPECT_TRUE(naming->contains(isolated)) << naming->toStdString();
  }
}

TEST_F(ModelsPage, RowsShowTheEnginesLoadBadge) {
  d.get<app::SettingsOps>().set_language("en");
  flush();
  ASSERT_TRUE(wait([&] { return shown("mine-chatter:q4-name"); }));
  struct Case {
    const char* name;
    bool running;
    std::optional<std::string> loaded;
    std::optional<std::string> failed;
    QString want;  // empty: no badge
  };
  const std::vector<Case> cases{
      {"loaded", true, "chatter-3b", std::nullopt, QString::fromUtf8("● Loaded")},
      {"another loaded", true, "whisk-small", std::nullopt, ""},
      {"load failed", true, std::nullopt, "chatter-3b", "Load failed"},
      {"engine down", false, "chatter-3b", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    {
      auto& e = app_test::edit(d.get<app::EngineOps>());
      e.running = c.running;
      serve::EngineStatusSnapshot s;
      s.loaded = c.loaded;
      s.load_error_model = c.failed;
      e.status = s;
    }
    // Drawn at once, before a refresh still on its way can bring the engine's own word.
    d.render();
    EXPECT_EQ(shown("mine-chatter:q4-badge"), !c.want.isEmpty()) << c.name;
    if (!c.want.isEmpty()) {
      EXPECT_EQ(text("mine-chatter:q4-badge"), c.want) << c.name;
    }
  }
}

TEST_F(ModelsPage, InUseChipOpensTheCapabilitysPage) {
  ASSERT_TRUE(wait([&] { return shown("inuse-mine-chat-chatter-3b"); }));
  click("inuse-mine-chat-chatter-3b");
  EXPECT_EQ(d.page(), nav::Page::Chat);
  EXPECT_FALSE(d.get<app::SelectionOps>().state().switch_pending)
      << "the model in use is not switched to again";
}

// The engine's catalog with one name whose bytes are no UTF-8, for the list and the discover
// view alike; written before the page's desktop starts.
struct BadNameCatalog {
  std::filesystem::path dir = std::filesystem::path(test_paths::OUTPUT_DIR) /
                              ("bad-name-catalog-" + std::to_string(::getpid()));
  BadNameCatalog() {
    std::filesystem::create_directories(dir);
    const std::string list = std::string(R"({"models": [
      {"id": "nova-1b", "family": "nova", "tier": "1b", "variant": "1b", "category": "translate",
       "ready": true, "installed": true, "displayTitle": "Nova )") +
                             "\xff\xfe" + R"( Lite"},
      {"id": "orb-2b", "family": "orb", "tier": "2b", "variant": "2b", "category": "ocr",
       "ready": true, "installed": true},
      {"id": "kite-1b", "family": "kite", "tier": "1b", "variant": "1b", "category": "ocr",
       "ready": true}
    ]})";
    for (const char* name : {"list.json", "list-discover.json"})
      std::ofstream(dir / name, std::ios::binary) << list;
    serve::engine::set_env_var("ORVALIS_DOUBLE_FIXTURES", dir.string());
  }
  ~BadNameCatalog() {
    serve::engine::set_env_var("ORVALIS_DOUBLE_FIXTURES", std::nullopt);
    std::filesystem::remove_all(dir);
  }
};
struct ModelsPageBadName : BadNameCatalog, ModelsPage {};

// My models and the discover side read the same records: both installed models are listed as
// installed on both sides, the bad bytes shown as U+FFFD, and neither is offered for download.
TEST_F(ModelsPageBadName, OneBadNameHidesNothingInstalled) {
  d.get<app::SettingsOps>().set_language("en");
  ASSERT_TRUE(wait([&] { return shown("mine-nova:1b-name") && shown("mine-orb:2b-name"); }))
      << "My models shows what is installed";
  // Shown isolated, as every name from outside is.
  EXPECT_EQ(text("mine-nova:1b-name"), QString::fromUtf8("\u2068Nova \uFFFD\uFFFD Lite\u2069"));
  EXPECT_FALSE(shown("mine-kite:1b-name"));
  open_discover();
  ASSERT_EQ(disc().models.size(), 3u);
  const auto offered = [&](const std::string& id) {
    for (QWidget* x : w.findChildren<QWidget*>()) {
      const std::string name = x->objectName().toStdString();
      if (name.rfind("dl-", 0) == 0 && name.ends_with("-" + id) && x->isVisibleTo(&w)) return true;
    }
    return false;
  };
  ASSERT_TRUE(wait([&] { return offered("kite-1b"); })) << "what is not installed is offered";
  EXPECT_FALSE(offered("nova-1b"));
  EXPECT_FALSE(offered("orb-2b"));
}

}  // namespace

namespace {

// An id that fits in its 220 px is shown whole whenever the row has the room, however the row
// was sized when the id first arrived: the cut made for a narrow moment must not stay.
TEST_F(ModelsPage, CopyableIdsAreWholeWhereTheRowHasRoom) {
  d.get<app::SettingsOps>().set_language("en");
  const auto check_all = [&](const char* where) {
    int seen = 0;
    for (auto* copy : w.findChildren<QPushButton*>()) {
      if (!copy->objectName().startsWith(QStringLiteral("idcopy-")) || !copy->isVisibleTo(&w))
        continue;
      const QString id = copy->objectName().section(QLatin1Char('-'), 2);
      const QString shown_id = copy->text().section(QStringLiteral("  "), 0, 0);
      if (copy->fontMetrics().horizontalAdvance(id) > 200) continue;
      ++seen;
      EXPECT_EQ(shown_id, id) << where << ": " << copy->objectName().toStdString() << " is "
                              << copy->width() << " px, hint " << copy->sizeHint().width()
                              << " min " << copy->minimumSizeHint().width() << " parent "
                              << copy->parentWidget()->width() << " "
                              << copy->parentWidget()->objectName().toStdString();
    }
    EXPECT_GT(seen, 0) << where;
  };
  w.resize(2560, 1440);
  flush();
  ASSERT_TRUE(wait([&] { return shown("idcopy-mine-chatter:q4"); }));
  check_all("mine at 2560x1440");
  open_discover();
  flush();
  check_all("discover at 2560x1440");
  w.resize(800, 500);
  flush();
  w.resize(2560, 1440);
  flush();
  check_all("discover after a narrow moment");
}

}  // namespace

// The engine's measured memory, as it logs it (by model id, a number of either kind, a later
// entry over an earlier one, unusable entries among them), stands beside the models in use when
// the page is opened; a later reply with nothing usable leaves the figures shown.
TEST_F(ModelsPage, MeasuredMemoryStandsBesideTheModelsInUse) {
  d.get<app::SettingsOps>().set_language("en");
  const auto dir =
      std::filesystem::path(test_paths::OUTPUT_DIR) / ("mem-stats-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "log-stats-memory.json", std::ios::trunc)
      << R"([{"label": "chatter-3b", "median": 400}, {"label": 7, "median": 1},
             {"label": "whisk-small", "median": "900"}, {"label": "chatter-3b", "median": 850.0},
             {"label": "whisk-small", "median": 1536}, {"label": "lingo-mt-1.8b"}])";
  serve::engine::set_env_var("ORVALIS_DOUBLE_FIXTURES", dir.string());
  d.navigate(nav::Page::Chat);
  d.navigate(nav::Page::Models);
  ASSERT_TRUE(wait([&] { return d.get<app::CatalogOps>().state().mem_stats.size() == 2; }));
  ASSERT_TRUE(wait([&] { return shown("mine-chatter:q4-meta"); }));
  EXPECT_EQ(text("mine-chatter:q4-meta").toStdString(), "~850MB RAM when running");
  const auto figures = [&] {
    QStringList all;
    for (QWidget* row : w.findChildren<QWidget*>(QStringLiteral("model-row")))
      if (row->isVisibleTo(&w))
        for (auto* l : row->findChildren<QLabel*>())
          if (l->objectName().endsWith("-meta") && l->text().contains("RAM")) all << l->text();
    all.sort();
    return all.join(" | ").toStdString();
  };
  EXPECT_EQ(figures(), "~1.5GB RAM when running | ~850MB RAM when running");

  std::ofstream(dir / "log-stats-memory.json", std::ios::trunc) << "[]";
  std::ofstream(std::filesystem::path(std::getenv("HOME")) / "double.log", std::ios::trunc);
  d.navigate(nav::Page::Chat);
  d.navigate(nav::Page::Models);
  ASSERT_TRUE(wait([&] { return views_test::double_called("--json log stats memory"); }));
  flush();
  EXPECT_EQ(figures(), "~1.5GB RAM when running | ~850MB RAM when running");
  serve::engine::set_env_var("ORVALIS_DOUBLE_FIXTURES", std::nullopt);
  std::filesystem::remove_all(dir);
}

namespace {

// A control clicked through the window that gives way to another (install to the running
// download, cancel back to install, a dropdown item to a closed panel, the empty state's button
// to the other side) leaves the page where the user was looking, or where the click says the
// page goes: the focus the click gave it never moves on down the page and drags the page along.
TEST_F(ModelsPage, AClickThatReplacesItsControlLeavesThePageWhereItWas) {
  const auto script = std::filesystem::temp_directory_path() /
                      ("models-page-hold-" + std::to_string(::getpid()) + ".txt");
  {
    std::ofstream out(script);
    for (int i = 0; i < 200; ++i)
      out << R"({"type":"progress","phase":"download","done":5120,"total":10240,"bytes_per_sec":2500000})"
          << "\n";
  }
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_SCRIPT", script.string());
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", "50");
  d.get<app::SettingsOps>().set_language("en");
  w.resize(800, 500);
  QApplication::setActiveWindow(&w);
  flush();
  open_discover();
  ASSERT_TRUE(wait([&] { return shown("more-exp-Fam0:1b-q8_0"); }));
  click("more-exp-Fam0:1b-q8_0");
  QScrollBar* bar = w.content()->verticalScrollBar();
  auto& dl = d.get<app::DownloadsOps>();
  const auto in_sight = [&](const std::string& id) {
    QWidget* x = find(id);
    if (!x || !x->isVisibleTo(&w)) return false;
    const QRect r(x->mapTo(w.content()->viewport(), QPoint()), x->size());
    return w.content()->viewport()->rect().contains(r);
  };
  const std::string install = "dl-sub-chat-Fam0-1b-q3_k_m";
  const std::string cancel = "dlcancel-sub-Fam0-1b-q3_k_m";
  ASSERT_TRUE(shown(install));
  // The row mid-screen, with the page above and below it.
  w.content()->ensureWidgetVisible(find(install), 0, 200);
  flush();
  const int at = bar->value();
  ASSERT_GT(at, 0) << "the row lies below the first screen";
  drive.click_seen(QString::fromStdString(install));
  ASSERT_TRUE(wait([&] { return shown(cancel); })) << "the download runs";
  // The focus the click gave stays with the row's control, here its cancel button: moved on, it
  // would take the page along to wherever it lands.
  const auto focus_on = [&](const std::string& id) {
    QWidget* f = QApplication::focusWidget();
    return f && f->objectName() == QString::fromStdString(id);
  };
  EXPECT_TRUE(focus_on(cancel));
  EXPECT_EQ(bar->value(), at) << "install: the page stays";
  EXPECT_TRUE(in_sight(cancel));
  drive.click_seen(QString::fromStdString(cancel));
  ASSERT_TRUE(wait([&] { return !dl.in_flight() && shown(install); }));
  EXPECT_EQ(bar->value(), at) << "cancel: the page stays";
  EXPECT_TRUE(focus_on(install));
  EXPECT_TRUE(in_sight(install));

  // A sort chosen from its panel, a new key or the same one again (the direction flips), brings
  // the page to its top, and it stays there.
  for (const char* step : {"new key", "direction flipped"}) {
    SCOPED_TRACE(step);
    // Scrolled down a little, the trigger still in sight.
    bar->setValue(120);
    flush();
    ASSERT_GT(bar->value(), 0);
    drive.click_seen(QStringLiteral("discover-sort"));
    ASSERT_TRUE(shown("sort-opt-size"));
    drive.click_seen(QStringLiteral("sort-opt-size"));
    ASSERT_TRUE(wait([&] { return disc().loaded && disc().query.sort == "size"; }));
    EXPECT_EQ(bar->value(), 0);
  }
  EXPECT_TRUE(disc().reversed);

  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_SCRIPT", std::nullopt);
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", std::nullopt);
  std::filesystem::remove(script);
}

// In the smallest window a long family name is cut beside the card's control; the download's
// progress pill is wider than the install button, so it cuts the name further while it runs. Once
// the download ends the name takes back the room the pill gave, as a freshly laid-out card has it.
TEST_F(ModelsPage, ALongFamilyNameTakesBackTheRoomAFinishedDownloadGives) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", "150");
  sweep::Edit edit("--view discover|/models/*/family|long:zh\n");
  w.resize(800, 500);
  flush();
  open_discover();
  ASSERT_TRUE(
      wait([&] { return !disc().models.empty() && disc().models.front().family.size() > 100; }));
  auto& dl = d.get<app::DownloadsOps>();
  // Cancelled through the window, failed, and done: the last leaves the model installed.
  for (const char* ending : {"cancelled", "failed", "done"}) {
    SCOPED_TRACE(ending);
    serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_ERROR",
                               std::string(ending) == "failed"
                                   ? std::optional<std::string>("network_error")
                                   : std::nullopt);
    QWidget* card = nullptr;
    ASSERT_TRUE(wait([&] {
      for (QWidget* x : find("models-discover")->findChildren<QWidget*>())
        if (x->objectName().startsWith(QStringLiteral("family-")) &&
            x->objectName() != QStringLiteral("family-card") && x->isVisibleTo(&w))
          return (card = x) != nullptr;
      return false;
    }));
    fit_text::FitText* name = nullptr;
    for (auto* t : card->findChildren<fit_text::FitText*>())
      if (!name && t->objectName().isEmpty() && t->text().size() > 100) name = t;
    ASSERT_NE(name, nullptr);
    QString install;
    for (auto* b : card->findChildren<QPushButton*>())
      if (b->objectName().startsWith(QStringLiteral("dl-more-")) && b->isVisibleTo(&w))
        install = b->objectName();
    ASSERT_FALSE(install.isEmpty()) << "the folded card offers its shown variant's download";
    const int before = name->width();
    ASSERT_NE(name->shown(), name->text()) << "the name is cut at 800 px";
    drive.click_seen(install);
    int during = before;
    ASSERT_TRUE(wait([&] {
      during = name->width();
      return dl.in_flight() && during < before;
    })) << "the running download's pill takes room from the name";
    if (std::string(ending) == "cancelled") {
      QString cancel;
      for (auto* b : card->findChildren<QPushButton*>())
        if (b->objectName().startsWith(QStringLiteral("dlcancel-")) && b->isVisibleTo(&w))
          cancel = b->objectName();
      ASSERT_FALSE(cancel.isEmpty());
      drive.click_seen(cancel);
    }
    ASSERT_TRUE(wait([&] { return !dl.in_flight(); }, 20000));
    int after = 0;
    EXPECT_TRUE(wait([&] {
      after = name->width();
      return after > during;
    })) << "the name stays "
        << name->width() << " px, as cut beside the pill";
    // The same card laid out afresh: the window made wider by a pixel and narrow again.
    w.resize(801, 500);
    flush();
    w.resize(800, 500);
    flush();
    flush();
    EXPECT_EQ(after, name->width()) << "showing " << name->shown().toStdString();
  }
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_ERROR", std::nullopt);
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", std::nullopt);
}

}  // namespace

namespace {

// In the smallest window, family names as long as users' in both scripts: every variant row of
// an unfolded card shows its whole spec line (quantisation, size, least memory), the copyable
// id beside it giving way instead.
TEST_F(ModelsPage, VariantRowsKeepTheirWholeSpecLineBesideALongId) {
  w.resize(800, 500);
  flush();
  for (const char* script : {"zh", "en", "mixed"}) {
    SCOPED_TRACE(script);
    sweep::Edit edit(std::string("--view discover|/models/*/family|long:") + script + "\n");
    app_test::edit(d.get<app::CatalogOps>()).discover.loaded = false;
    d.get<app::CatalogOps>().refresh_discover();
    if (!d.get<app::ModelsOps>().state().models_discover.value_or(false))
      drive.click_seen(QStringLiteral("models-view-discover"));
    ASSERT_TRUE(wait([&] {
      return disc().loaded && !disc().models.empty() && disc().models.front().family.size() > 100;
    }));
    QWidget* count = nullptr;
    ASSERT_TRUE(wait([&] {
      for (QWidget* x : w.findChildren<QWidget*>())
        if (x->objectName().startsWith(QStringLiteral("more-exp-")) && x->isVisibleTo(&w))
          return (count = x) != nullptr;
      return false;
    }));
    w.content()->ensureWidgetVisible(count);
    flush();
    drive.click_seen(count->objectName());
    for (bool en : {false, true}) {
      d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
      flush();
      int rows = 0;
      for (QWidget* x : w.findChildren<QWidget*>()) {
        auto* spec = dynamic_cast<fit_text::FitText*>(x);
        if (!spec || !spec->objectName().startsWith(QStringLiteral("spec-sub-")) ||
            !spec->isVisibleTo(&w))
          continue;
        ++rows;
        EXPECT_EQ(spec->shown().toStdString(), spec->text().toStdString())
            << (en ? "en " : "zh ") << spec->objectName().toStdString() << " is " << spec->width()
            << " px";
      }
      EXPECT_GE(rows, 5) << "the unfolded card lists its variants";
    }
    drive.click_seen(count->objectName());
  }
}

}  // namespace
