// Every way into a page runs what entering that page reloads, and keeps what the page keeps. The
// ways in come from the tables the navigation offers (sidebar entries, capability cards, tray
// rows, every capability a model can be started for, every page), each driven as the user drives
// it; what a page's entry reloads is one table here, looked up by the page, conversation pane and
// settings tab the route landed on. A page without a row, or a route that lands somewhere its
// entry did not reload, fails.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>
#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/capability/ops.h"
#include "app/capability/rules.h"
#include "app/catalog/ops.h"
#include "app/convo/ops.h"
#include "app/convo/rules.h"
#include "app/convo/scroll.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/core/tables.h"
#include "app/defaults/ops.h"
#include "app/downloads/ops.h"
#include "app/engine/ops.h"
#include "app/gen_defaults/ops.h"
#include "app/kb/ops.h"
#include "app/residents/ops.h"
#include "app/selection/ops.h"
#include "app/selection/rules.h"
#include "app/settings/ops.h"
#include "app/shell/tray_host.h"
#include "data/engine_defaults.h"
#include "double_log.h"
#include "state_access.h"
#include "tray/actions.h"
#include "tray/model.h"
#include "ui/sidebar.h"
#include "views/frame.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;
using data::domain::Domain;
using nav::Page;
using nav::Pane;
using nav::SettingsTab;

// What entering a page reloads, one bit each.
enum Effect : unsigned {
  ENGINE = 1u << 0,        // the engine's status and installed list
  CHAT_PANE = 1u << 1,     // the chat pane's saved sessions, and its transcript follows its end
  VISION_PANE = 1u << 2,   // the same for the vision pane
  SCIENCE_PANE = 1u << 3,  // the same for the science pane
  KBS = 1u << 4,           // the knowledge-base list
  GEN_DEFAULTS = 1u << 5,  // the generation defaults (image size, life-science boxes, plans)
  MODELS = 1u << 6,        // abilities, installed list, machine facts and memory figures
  AUTH = 1u << 7,          // the sign-in state
  FINETUNE = 1u << 8,      // the tuned-model list
  RESIDENCY = 1u << 9,     // the resident-model settings of the engine tab
};

std::string names(unsigned effects) {
  static const char* const NAMES[] = {"engine",   "chat-pane",    "vision-pane", "science-pane",
                                      "kbs",      "gen-defaults", "models",      "auth",
                                      "finetune", "residency"};
  std::string out;
  for (unsigned i = 0; i < std::size(NAMES); ++i)
    if (effects & (1u << i)) out += (out.empty() ? "" : "+") + std::string(NAMES[i]);
  return out.empty() ? "nothing" : out;
}

// What entering reloads, by the page landed on and, where it matters, the conversation pane it
// shows or the settings tab it opens on. `entered` is for a route from another page, `again` for
// a route to the page already shown. `may` are reloads that can follow from those (a changed
// list of tuned or installed models reads the engine's status again).
struct Expect {
  Page page;
  std::optional<Pane> pane;
  std::optional<SettingsTab> tab;
  unsigned entered;
  unsigned again;
  unsigned may = 0;
};
const Expect EXPECTED[] = {
    {Page::Engine, {}, {}, ENGINE, ENGINE},
    {Page::Capabilities, {}, {}, 0, 0},
    {Page::Translate, {}, {}, 0, 0},
    {Page::Asr, {}, {}, 0, 0},
    {Page::Ocr, Pane::Chat, {}, 0, 0},
    {Page::Ocr, Pane::Vision, {}, VISION_PANE, VISION_PANE},
    {Page::Chat, Pane::Chat, {}, CHAT_PANE | KBS, CHAT_PANE | KBS},
    {Page::Write, {}, {}, 0, 0},
    {Page::Embed, {}, {}, 0, 0},
    {Page::Research, Pane::Chat, {}, GEN_DEFAULTS, 0},
    {Page::Research, Pane::Science, {}, SCIENCE_PANE, SCIENCE_PANE},
    {Page::Image, {}, {}, GEN_DEFAULTS, 0},
    {Page::Decision, {}, {}, 0, 0},
    {Page::Models, {}, {}, MODELS, MODELS, ENGINE},
    {Page::Finetune, {}, {}, AUTH | FINETUNE, AUTH | FINETUNE, ENGINE},
    {Page::Integrations, {}, {}, 0, 0},
    {Page::Account, {}, {}, AUTH, AUTH},
    {Page::Settings, {}, SettingsTab::General, 0, 0},
    {Page::Settings, {}, SettingsTab::Engine, RESIDENCY, RESIDENCY},
    {Page::Settings, {}, SettingsTab::Storage, 0, 0},
    {Page::Settings, {}, SettingsTab::About, 0, 0},
};

const Expect* expected_for(Page page, Pane pane, SettingsTab tab) {
  for (const Expect& e : EXPECTED)
    if (e.page == page && (!e.pane || *e.pane == pane) && (!e.tab || *e.tab == tab)) return &e;
  return nullptr;
}

// The sub-states a route may land in: the vision and research pages with and without their
// conversation, the settings page on its general and its engine tab.
struct SubTabs {
  const char* name;
  uint8_t vision_tab;
  std::optional<std::string> research_tab;
  SettingsTab settings_tab;
};
const SubTabs SETUPS[] = {
    {"plain tabs", 0, std::nullopt, SettingsTab::General},
    {"conversation tabs", 1, "science", SettingsTab::Engine},
};

const kelvarn_history::SessionSummary SENTINEL{.id = -4242, .kind = "sentinel"};

struct Route {
  std::string name;
  std::function<void()> prepare;  // puts the window where the route starts
  std::function<void()> go;       // the user's action
  // The action does more than enter a page (a tray row also prompts for a missing model, a link
  // also switches the tab after the page opened): only the page's own effects are required.
  bool more_than_entry = false;
};

struct PageRoutes : views_test::WindowTest {
  void SetUp() override {
    show_window(1280, 800);
    // The engine's defaults name the image and decision models, so that every card is a route.
    app_test::edit(d.get<app::DefaultsOps>()).table =
        data::engine_defaults::EngineDefaults::parse(
            R"({"abilities":[)"
            R"({"ability":"image","slot":"image","run_id":"painter","model_installed":true},)"
            R"({"ability":"decision","slot":"decision","run_id":"oracle","model_installed":true}]})")
            .value();
    quiet();
  }
  void TearDown() override {
    d.get<app::DownloadsOps>().cancel_download();
    quiet();
  }

  // Until no background work runs and every result has been applied.
  void quiet() {
    for (int calm = 0, i = 0; calm < 2 && i < 400; ++i) {
      app::work_pool().waitForDone(10000);
      QThreadPool::globalInstance()->waitForDone(10000);
      QCoreApplication::processEvents();
      d.render();
      QCoreApplication::processEvents();
      const bool idle = app::work_pool().activeThreadCount() == 0 &&
                        QThreadPool::globalInstance()->activeThreadCount() == 0;
      calm = idle ? calm + 1 : 0;
    }
  }
  static void clear_double_log() {
    std::ofstream(std::string(std::getenv("HOME")) + "/double.log", std::ios::trunc);
  }
  void click(const QString& id) {
    QWidget* x = nullptr;
    for (QWidget* c : w.findChildren<QWidget*>(id))
      if (c->isVisible()) x = c;
    ASSERT_NE(x, nullptr) << id.toStdString();
    QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
  }
  void apply(const SubTabs& s) {
    auto& sel = app_test::edit(d.get<app::SelectionOps>());
    sel.vision_tab = s.vision_tab;
    sel.research_tab = s.research_tab;
    app_test::edit(d.get<app::SettingsOps>()).tab = s.settings_tab;
  }
  // A page other than `p` that reloads nothing on entry.
  static Page elsewhere(Page p) {
    return nav::fold(p) == Page::Integrations ? Page::Capabilities : Page::Integrations;
  }

  // Runs the route and checks that what entering the page it landed on reloads was reloaded,
  // and (for a plain entry) nothing else.
  void check(const Route& r, const SubTabs& s) {
    SCOPED_TRACE(r.name + " with " + s.name);
    apply(s);
    r.prepare();
    quiet();
    clear_double_log();
    auto& convo = app_test::edit(d.get<app::ConvoOps>());
    // What a view showing each pane keeps of its transcript's scroll, not following before.
    std::array<app::convo::TranscriptScroll, nav::PANE_COUNT> views;
    for (size_t p = 0; p < nav::PANE_COUNT; ++p) {
      convo.convos[p].sessions = {SENTINEL};
      app::convo::take_asks(views[p], convo.convos[p]);
      app::convo::let_go(views[p]);
    }
    const Page from = d.page();
    const auto hardware_gen = d.get<app::EngineOps>().state().hardware_gen.value;
    const auto gen_reload = d.get<app::GenDefaultsOps>().state().reload_gen.value;
    const auto residency = d.get<app::ResidentsOps>().state().read_seq;

    r.go();

    bool follows[nav::PANE_COUNT];
    for (size_t p = 0; p < nav::PANE_COUNT; ++p) {
      app::convo::take_asks(views[p], d.get<app::ConvoOps>().state().convos[p]);
      follows[p] = views[p].follow_tail && views[p].tail_frames > 0;
    }
    quiet();
    const std::vector<std::string> calls = views_test::double_calls();
    const auto called = [&](const std::string& c) {
      return std::find(calls.begin(), calls.end(), c) != calls.end();
    };
    unsigned seen = 0;
    if (called("serve status --json")) seen |= ENGINE;
    const Effect panes[] = {CHAT_PANE, VISION_PANE, SCIENCE_PANE};
    for (size_t p = 0; p < nav::PANE_COUNT; ++p) {
      const auto& sessions = d.get<app::ConvoOps>().state().convos[p].sessions;
      const bool reloaded = sessions.empty() || sessions.front().id != SENTINEL.id;
      EXPECT_EQ(reloaded, follows[p]) << "pane " << p << ": a shown conversation is both reloaded "
                                      << "and follows its end";
      if (reloaded && follows[p]) seen |= panes[p];
    }
    if (called("kb list --json")) seen |= KBS;
    if (d.get<app::GenDefaultsOps>().state().reload_gen.value != gen_reload) seen |= GEN_DEFAULTS;
    if (called("--json abilities") && called("list --json") && called("--json log stats memory") &&
        d.get<app::EngineOps>().state().hardware_gen.value != hardware_gen)
      seen |= MODELS;
    if (called("auth status --json --local")) seen |= AUTH;
    if (called("--json finetune models")) seen |= FINETUNE;
    if (d.get<app::ResidentsOps>().state().read_seq != residency) seen |= RESIDENCY;

    const Page at = d.page();
    const Expect* e = expected_for(at, d.get<app::ConvoOps>().active_convo(),
                                   d.get<app::SettingsOps>().state().tab);
    ASSERT_NE(e, nullptr) << "no entry effects are listed for page " << int(at);
    const unsigned want = nav::same_page(from, at) ? e->again : e->entered;
    if (r.more_than_entry)
      EXPECT_EQ(names(seen & want), names(want)) << "landed on page " << int(at);
    else
      EXPECT_EQ(names(seen & ~(e->may & ~want)), names(want)) << "landed on page " << int(at);
  }

  void check_all(const std::vector<Route>& routes) {
    for (const SubTabs& s : SETUPS)
      for (const Route& r : routes) check(r, s);
  }
};

// The table covers every page the navigation knows, with the pane and tab variants that change
// what entering reloads, and every page whose entry reloads something.
TEST(PageRouteTable, NamesEveryPageAndEveryPageThatReloadsOnEntry) {
  const std::optional<std::string> research_tabs[] = {std::nullopt, "deep_research", "science"};
  for (const nav::PageRow& row : nav::pages()) {
    const Page shown = nav::fold(row.page);
    for (uint8_t vision_tab : {0, 1})
      for (const auto& research_tab : research_tabs) {
        const Pane pane = app::convo::active_pane(shown, vision_tab, research_tab);
        for (SettingsTab tab :
             {SettingsTab::General, SettingsTab::Engine, SettingsTab::Storage, SettingsTab::About})
          EXPECT_NE(expected_for(shown, pane, tab), nullptr)
              << "page " << int(row.page) << " pane " << int(pane) << " tab " << int(tab);
      }
  }
  for (const app::PageEntryRow& row : app::page_entry_rows()) {
    bool listed = false;
    for (const Expect& e : EXPECTED) listed = listed || (e.page == row.page && e.entered != 0);
    EXPECT_TRUE(listed) << "page " << int(row.page) << " reloads on entry but the table says not";
  }
}

TEST_F(PageRoutes, EverySidebarEntry) {
  std::vector<Route> routes;
  for (auto items : {route::top_items(), route::bottom_items()})
    for (const route::NavItem& item : items)
      routes.push_back({std::string(item.label_key),
                        [this, p = item.page] { d.navigate(elsewhere(p)); },
                        [this, id = item.label_key] {
                          click(QString::fromUtf8(id.data(), qsizetype(id.size())));
                        }});
  routes.push_back(
      {"account button", [this] { d.navigate(Page::Engine); }, [this] { click("nav-account"); }});
  check_all(routes);
}

TEST_F(PageRoutes, EveryCapabilityCard) {
  std::vector<Route> routes;
  for (const app::capability::CapCard& card : app::capability::cap_cards()) {
    ASSERT_TRUE(app::capability::cap_card_enabled(card, d.get<app::DefaultsOps>().state().table))
        << int(card.page) << ": a dimmed card is no way in";
    const QString id = QStringLiteral("cap-card-") +
                       (card.target ? QString::fromUtf8(data::domain::key(*card.target).data())
                                    : QStringLiteral("general"));
    routes.push_back(
        {id.toStdString(), [this] { d.navigate(Page::Capabilities); }, [this, id] { click(id); }});
  }
  check_all(routes);
}

TEST_F(PageRoutes, EveryTrayRow) {
  app::TrayHost host(d, &w);
  std::vector<std::string> ids = {"more", "update"};
  for (size_t i = 0; i < tray::OFFERED.size(); ++i) ids.push_back("cap:" + std::to_string(i));
  std::vector<Route> routes;
  for (const std::string& id : ids)
    routes.push_back({"tray " + id, [this] { d.navigate(Page::Engine); },
                      [&host, id] { tray::on_menu(id, host, tray::qt_scheduler()); },
                      // The rows also prompt for a missing model, the update row turns to the
                      // About tab after the page opened.
                      true});
  check_all(routes);
  w.show();
}

// "Start using" on a model, a model row's capability tag, the engine page's loaded-model card and
// the tray's capability rows all open a capability on the tab its model serves.
TEST_F(PageRoutes, OpeningEveryCapability) {
  std::vector<Route> routes;
  for (uint8_t n = 0; n < 16; ++n) {
    const auto cap = Domain(n);
    routes.push_back({"open capability " + std::string(data::domain::key(cap)),
                      [this] { d.navigate(Page::Engine); },
                      [this, cap] {
                        auto& sel = d.get<app::SelectionOps>();
                        const auto p = sel.picture();
                        sel.open_capability(cap, app::selection::capability_landing(
                                                     p, cap, app::selection::model_for(p, cap)));
                      }});
  }
  check_all(routes);
}

TEST_F(PageRoutes, ModelBarsLinksAndTheBackLink) {
  const std::vector<Route> routes = {
      {"model bar of translation", [this] { d.navigate(Page::Translate); },
       [this] { d.get<app::CatalogOps>().browse_models_for(Domain::translate); }},
      {"model bar of chat", [this] { d.navigate(Page::Chat); },
       [this] { d.get<app::CatalogOps>().browse_models_for(Domain::chat); }},
      {"back link", [this] { d.navigate(Page::Research); }, [this] { click("cap-back"); }},
      {"chat's knowledge-base link", [this] { d.navigate(Page::Chat); },
       [this] { d.get<app::KbOps>().choose_chat_kb_empty(); }},
      {"check for updates from a gate", [this] { d.navigate(Page::Image); },
       [this] { d.get<app::CapabilityOps>().check_update_from_gate(); }, true},
  };
  check_all(routes);
}

// Every page, numbered as the navigation numbers it, entered again while shown, and returned to
// after leaving it: the return keeps the text typed into the page's input and the tabs chosen.
TEST_F(PageRoutes, EveryPageAgainAndOnReturn) {
  std::vector<Route> routes;
  for (const nav::PageRow& row : nav::pages()) {
    const Page p = row.page;
    routes.push_back({"page " + std::to_string(int(p)) + " again", [this, p] { d.navigate(p); },
                      [this, p] { d.navigate(p); }});
    routes.push_back({"page " + std::to_string(int(p)) + " on return",
                      [this, p] {
                        d.navigate(p);
                        d.navigate(elsewhere(p));
                      },
                      [this, p] { d.navigate(p); }});
  }
  check_all(routes);

  for (const nav::PageRow& row : nav::pages()) {
    SCOPED_TRACE(int(row.page));
    d.navigate(row.page);
    const std::string typed = "typed on " + std::string(row.element_id);
    app::TextInput* in = d.route_input();
    if (in) in->set_text(QString::fromStdString(typed));
    const auto sel = d.get<app::SelectionOps>().state();
    const auto tab = d.get<app::SettingsOps>().state().tab;
    d.navigate(elsewhere(row.page));
    quiet();
    d.navigate(row.page);
    if (in) {
      EXPECT_EQ(d.route_input(), in);
      EXPECT_EQ(in->text().toStdString(), typed);
    }
    EXPECT_EQ(d.get<app::SelectionOps>().state().vision_tab, sel.vision_tab);
    EXPECT_EQ(d.get<app::SelectionOps>().state().voice_sub, sel.voice_sub);
    EXPECT_EQ(d.get<app::SelectionOps>().state().media_sub, sel.media_sub);
    EXPECT_EQ(d.get<app::SelectionOps>().state().research_tab, sel.research_tab);
    EXPECT_EQ(d.get<app::SettingsOps>().state().tab, tab);
  }
  quiet();
}

// Switching to a tab that shows a conversation enters it as entering its page does.
TEST_F(PageRoutes, TabsThatShowAConversation) {
  const std::vector<Route> routes = {
      {"vision question tab",
       [this] {
         d.navigate(Page::Ocr);
         app_test::edit(d.get<app::SelectionOps>()).vision_tab = 0;
       },
       [this] { d.get<app::SelectionOps>().set_vision_tab(1); }},
      {"engine settings tab",
       [this] {
         d.navigate(Page::Settings);
         app_test::edit(d.get<app::SettingsOps>()).tab = SettingsTab::General;
       },
       [this] { d.get<app::SettingsOps>().set_settings_tab(SettingsTab::Engine); }},
  };
  for (const Route& r : routes) check(r, SETUPS[0]);
}

}  // namespace
