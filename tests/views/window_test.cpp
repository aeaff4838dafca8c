// The main window driven by element id, offscreen: start page, navigation through every page
// (with a PNG of each in both themes and both languages), the capabilities grid, dialogs and
// Escape, focus around dialogs, click-away layers, close-to-tray, the quit keys and the pills.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSize>
#include <QTest>
#include <QThreadPool>
#include <QVBoxLayout>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/account/ops.h"
#include "app/bench/ops.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/core/text_input.h"
#include "app/defaults/ops.h"
#include "app/engine/ops.h"
#include "app/model_params/ops.h"
#include "app/models/ops.h"
#include "app/notice/ops.h"
#include "app/settings/ops.h"
#include "app/shell/shell.h"
#include "app/shell/tray_host.h"
#include "app/speech/ops.h"
#include "app/update/ops.h"
#include "looks_probe.h"
#include "state_access.h"
#include "test_paths.h"
#include "texts/i18n.h"
#include "tray/poll.h"
#include "ui/cards.h"
#include "ui/fit_text.h"
#include "ui/sidebar.h"
#include "ui/styles.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "views/frame.h"
#include "views/quit_keys.h"
#include "watcher.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;

struct Window : views_test::WindowTest {
  void SetUp() override {
    show_window(1280, 800);
    flush();
  }
  void flush() {
    for (int i = 0; i < 3; ++i) {
      vestral_desktop::app::work_pool().waitForDone(2000);
      QCoreApplication::processEvents();
    }
    d.render();
    QCoreApplication::processEvents();
  }
  template <typename T = QWidget>
  T* find(const char* id) {
    return w.findChild<T*>(QString::fromLatin1(id));
  }
  bool shown(const char* id) {
    QWidget* x = find(id);
    return x && x->isVisible();
  }
  void click(const char* id) {
    QWidget* x = find(id);
    ASSERT_NE(x, nullptr) << id;
    QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
    flush();
  }
  // The settings page with the focus on its storage tab: a page control the dialogs must keep
  // their keys from, and the one the focus has to come back to.
  QWidget* focus_a_settings_tab() {
    click("nav.settings");
    QWidget* tab = find("settings-tab-storage");
    tab->setFocus();
    QCoreApplication::processEvents();
    return tab;
  }
};

TEST_F(Window, StartsOnTheEnginePageWithTheSidebar) {
  EXPECT_TRUE(shown("page-engine"));
  auto* entry = dynamic_cast<sidebar::NavEntry*>(find("nav.engine"));
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->selected());
  EXPECT_TRUE(shown("nav-account"));
  EXPECT_FALSE(find("modal-layer")->isVisible()) << "no modal layer without a modal";
  EXPECT_EQ(w.windowTitle().toStdString(), i18n::tr("brand.name"));
}

TEST_F(Window, EverySidebarEntryOpensItsPageAndEveryPageIsDrawn) {
  const std::filesystem::path out = std::filesystem::path(test_paths::OUTPUT_DIR) / "pages";
  std::filesystem::create_directories(out);
  app_test::edit(d.get<app::AccountOps>()).auth = app::AuthStatus{"ann@example.com"};
  struct Stop {
    const char* click;  // element to click, in order
    const char* page;   // page element that must show
    const char* name;   // PNG name, none for a step with no picture
  } stops[] = {
      {"nav.capabilities", "page-capabilities", "capabilities"},
      {"cap-card-translate", "page-workspace", "workspace-translate"},
      {"nav.models", "page-models", "models"},
      {"nav.finetune", "page-finetune", "finetune"},
      {"nav.integrations", "page-integrations", "integrations"},
      // The page opens on the tab last shown (About, after the first round): the General
      // picture is taken on its own tab.
      {"nav.settings", "page-settings", nullptr},
      {"settings-tab-general", "settings-general", "settings-general"},
      {"settings-tab-engine", "settings-engine", "settings-engine"},
      {"settings-tab-storage", "settings-storage", "settings-storage"},
      {"settings-tab-about", "settings-about", "settings-about"},
      {"nav-account", "page-account", "account"},
      {"nav.engine", "page-engine", "engine"},
  };
  for (bool light : {true, false}) {
    for (bool en : {false, true}) {
      // Through the one operation that changes the look, as the settings page does.
      d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
      d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
      for (const Stop& s : stops) {
        click(s.click);
        EXPECT_TRUE(shown(s.page)) << s.click << " -> " << s.page;
        if (!s.name) continue;
        const QString file =
            QString::fromStdString((out / (std::string(s.name) + (light ? "-light" : "-dark") +
                                           (en ? "-en" : "-zh") + ".png"))
                                       .string());
        EXPECT_TRUE(w.grab().save(file)) << file.toStdString();
      }
    }
  }
  d.get<app::SettingsOps>().set_theme("light");
  d.get<app::SettingsOps>().set_language("zh");
  flush();
}

// The column of a framed page: its own room above the heading, and the gap between the heading
// and what comes under it.
TEST_F(Window, FramedPagesKeepTheirRoomAboveAndTheGapUnderTheHeading) {
  app_test::edit(d.get<app::AccountOps>()).auth = app::AuthStatus{"ann@example.com"};
  const struct {
    const char* entry;
    const char* page;
    int above;
    int gap;
  } pages[] = {
      {"nav.settings", "page-settings", 36, 20},
      {"nav-account", "page-account", 28, 20},
      {"nav.capabilities", "page-capabilities", 28, 24},
  };
  for (const auto& p : pages) {
    SCOPED_TRACE(p.page);
    drive.click_seen(p.entry);
    views_test::settle_layouts();
    QWidget* page = find(p.page);
    ASSERT_TRUE(page && page->isVisible());
    // The page's own heading: the one in the column the page holds (tabs inside may carry
    // headings of their own).
    ui::PageHead* head = nullptr;
    for (QWidget* x : page->findChildren<QWidget*>())
      if (auto* h = dynamic_cast<ui::PageHead*>(x); h && h->parentWidget()->parentWidget() == page)
        head = h;
    ASSERT_NE(head, nullptr);
    QLayout* column = head->parentWidget()->layout();
    ASSERT_NE(column, nullptr);
    ASSERT_GE(column->count(), 2);
    const QRect top = column->itemAt(0)->geometry(), next = column->itemAt(1)->geometry();
    EXPECT_EQ(head->mapTo(page, QPoint(0, 0)).y(), p.above);
    EXPECT_EQ(next.top() - (top.bottom() + 1), p.gap);
    EXPECT_GT(next.height(), 0) << "the row under the heading is shown";
  }
}

TEST_F(Window, OnACapabilityPageTheCapabilitiesEntryIsSelected) {
  d.navigate(nav::Page::CodeAgent);
  flush();
  EXPECT_EQ(d.page(), nav::Page::Chat);
  EXPECT_TRUE(dynamic_cast<sidebar::NavEntry*>(find("nav.capabilities"))->selected());
  EXPECT_TRUE(shown("workspace-title-chat"));
  d.navigate(nav::Page::Account);
  flush();
  // The kit's entries have no meta-object of their own: look them up by id.
  for (const char* id : {"nav.engine", "nav.capabilities", "nav.models", "nav.finetune",
                         "nav.integrations", "nav.settings"}) {
    auto* e = dynamic_cast<sidebar::NavEntry*>(find(id));
    ASSERT_NE(e, nullptr) << id;
    EXPECT_FALSE(e->selected()) << id;
  }
  EXPECT_TRUE(dynamic_cast<sidebar::AccountAvatar*>(find("nav-account"))->selected());
}

TEST_F(Window, DimmedCapabilityCardsIgnoreClicksAndTheGeneralCardOpensChat) {
  click("nav.capabilities");
  ASSERT_FALSE(d.get<app::DefaultsOps>().state().table.loaded);
  click("cap-card-image");
  EXPECT_EQ(d.page(), nav::Page::Capabilities) << "image is dimmed without engine defaults";
  click("cap-card-decision");
  EXPECT_EQ(d.page(), nav::Page::Capabilities);
  {
    // A dimmed card is its surface seen through, evenly: no shadow of its own shows inside it.
    // Sampled across its middle, right of the short description, where nothing is drawn.
    QWidget* card = find("cap-card-decision");
    const QPoint at = card->mapTo(&w, QPoint(0, 0));
    const QImage img = w.grab(QRect(at, card->size())).toImage();
    int lo = 255, hi = 0;
    for (int y = card->height() / 2; y < card->height() - 24; y += 4)
      for (int x = card->width() * 3 / 5; x < card->width() - 24; ++x) {
        const int l = img.pixelColor(x, y).lightness();
        lo = std::min(lo, l);
        hi = std::max(hi, l);
      }
    EXPECT_LE(hi - lo, 4) << "shadow inside the dimmed card";
  }
  {
    // Under the pointer the enabled card's top border takes the hover colour and a shadow shows
    // in the gap just below it; the dimmed card changes neither.
    auto border = [&](const char* id) {
      QWidget* card = find(id);
      return card->grab().toImage().pixelColor(card->width() / 2, 0);
    };
    auto below = [&](const char* id) {
      QWidget* card = find(id);
      const QPoint at = card->mapTo(&w, QPoint(0, card->height() + 1));
      return w.grab(QRect(at, QSize(card->width(), 10))).toImage();
    };
    for (bool light : {true, false}) {
      d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
      flush();
      const QColor general = border("cap-card-general"), dimmed = border("cap-card-decision");
      const QImage general_below = below("cap-card-general");
      const QImage dimmed_below = below("cap-card-decision");
      looks_probe::point_at(find("cap-card-general"), true);
      EXPECT_EQ(border("cap-card-general"), ui::style::CAP_CARD_HOVER.pick(light));
      EXPECT_NE(below("cap-card-general"), general_below) << "no hover shadow, light " << light;
      looks_probe::point_at(find("cap-card-general"), false);
      EXPECT_EQ(border("cap-card-general"), general);
      EXPECT_EQ(below("cap-card-general"), general_below) << "the shadow stays, light " << light;
      looks_probe::point_at(find("cap-card-decision"), true);
      EXPECT_EQ(border("cap-card-decision"), dimmed);
      EXPECT_EQ(below("cap-card-decision"), dimmed_below) << "light " << light;
      looks_probe::point_at(find("cap-card-decision"), false);
    }
    d.get<app::SettingsOps>().set_theme("light");
    flush();
  }
  click("cap-card-general");
  EXPECT_EQ(d.page(), nav::Page::Chat);
}

TEST_F(Window, EscapeClosesTheTopmostDialogFirstAndFocusComesBack) {
  QWidget* tab = focus_a_settings_tab();
  ASSERT_EQ(QApplication::focusWidget(), tab);
  d.get<app::ModelParamsOps>().open("m");
  app_test::edit(d.get<app::NoticeOps>()).prompt = app::NoticePrompt{};
  flush();
  ASSERT_TRUE(shown("modal-layer"));
  w.grab().save(QString::fromStdString(
      (std::filesystem::path(test_paths::OUTPUT_DIR) / "pages" / "dialogs-over-settings.png")
          .string()));
  EXPECT_TRUE(shown("modal-params"));
  EXPECT_TRUE(shown("modal-notice"));
  QWidget* layer = find("modal-layer");
  EXPECT_TRUE(QApplication::focusWidget() == layer ||
              layer->isAncestorOf(QApplication::focusWidget()))
      << "focus moved into the modal layer";
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  flush();
  EXPECT_FALSE(d.get<app::NoticeOps>().state().prompt) << "the notice lies on top";
  EXPECT_TRUE(d.get<app::ModelParamsOps>().state().panel);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  flush();
  EXPECT_FALSE(d.any_modal_open());
  EXPECT_FALSE(shown("modal-layer"));
  EXPECT_EQ(QApplication::focusWidget(), tab) << "focus returns where it was";
}

// Behind an open dialog the page takes no keys: the focus moves into the dialog, Space and Enter
// never reach the page button that had it, Tab and Shift-Tab go round the topmost dialog's
// controls only, and once the dialogs close the focus is back on that button.
TEST_F(Window, KeysStayInTheTopmostDialogAndTheFocusComesBackAfter) {
  QWidget* tab = focus_a_settings_tab();
  ASSERT_EQ(QApplication::focusWidget(), tab);
  d.get<app::ModelParamsOps>().open("m");
  flush();
  ASSERT_TRUE(shown("modal-params"));
  QWidget* layer = find("modal-layer");
  // The dialogs are built again as others open and close: the one on screen now.
  auto dialog = [&](const char* id) {
    QWidget* on = nullptr;
    for (QWidget* x : w.findChildren<QWidget*>(QString::fromLatin1(id)))
      if (x->isVisible()) on = x;
    return on;
  };
  auto within = [](QWidget* scope) {
    QWidget* f = QApplication::focusWidget();
    return f && (f == scope || scope->isAncestorOf(f));
  };
  EXPECT_TRUE(within(layer)) << "focus moved into the dialogs";
  for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
    QTest::keyClick(QApplication::focusWidget(), key);
    flush();
  }
  EXPECT_EQ(d.get<app::SettingsOps>().state().tab, nav::SettingsTab::General)
      << "the page button under the scrim took a key";
  tab->setFocus();  // a page control taking the focus on its own
  QCoreApplication::processEvents();
  EXPECT_TRUE(within(layer)) << "the focus went back into the dialogs";

  // Round the dialog's controls both ways, never out of it.
  auto go_round = [&](const char* id, Qt::Key key) {
    QWidget* scope = dialog(id);
    ASSERT_NE(scope, nullptr) << id;
    std::set<QWidget*> seen;
    for (int i = 0; i < 60; ++i) {
      QTest::keyClick(QApplication::focusWidget(), key);
      QCoreApplication::processEvents();
      ASSERT_TRUE(within(scope)) << "step " << i << " left " << id << " for "
                                 << QApplication::focusWidget()->objectName().toStdString();
      seen.insert(QApplication::focusWidget());
    }
    EXPECT_GE(seen.size(), 2u) << "Tab moves between the dialog's controls";
  };
  go_round("params-scrim", Qt::Key_Tab);
  go_round("params-scrim", Qt::Key_Backtab);

  // A dialog opened above it takes the keys; closing it hands them back to the one below.
  app_test::edit(d.get<app::NoticeOps>()).prompt = app::NoticePrompt{};
  flush();
  ASSERT_NE(dialog("notice-scrim"), nullptr);
  EXPECT_TRUE(within(dialog("notice-scrim")) || QApplication::focusWidget() == layer);
  go_round("notice-scrim", Qt::Key_Tab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  flush();
  ASSERT_FALSE(d.get<app::NoticeOps>().state().prompt);
  EXPECT_TRUE(within(layer));
  go_round("params-scrim", Qt::Key_Tab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  flush();
  ASSERT_FALSE(d.any_modal_open());
  EXPECT_EQ(QApplication::focusWidget(), tab) << "focus returns where it was";
}

TEST_F(Window, EscapeDoesNothingToARunningBenchmark) {
  {
    auto& bench = app_test::edit(d.get<app::BenchOps>());
    bench.model = "m";
    bench.running = true;
  }
  flush();
  QTest::keyClick(find("modal-layer"), Qt::Key_Escape);
  flush();
  EXPECT_TRUE(d.get<app::BenchOps>().state().model);
  EXPECT_TRUE(shown("modal-bench"));
  app_test::edit(d.get<app::BenchOps>()).running = false;
  click("bench-close");
  EXPECT_FALSE(d.get<app::BenchOps>().state().model);
}

TEST_F(Window, ClickAwayLayersShowWithTheirPopupsAndCloseThem) {
  EXPECT_FALSE(shown("models-popup-dismiss"));
  app_test::edit(d.get<app::ModelsOps>()).model_popup = "row";
  d.get<app::SpeechOps>().set_tts_lang_picker(true);
  flush();
  EXPECT_TRUE(shown("models-popup-dismiss"));
  EXPECT_TRUE(shown("cap-popup-dismiss"));
  EXPECT_FALSE(shown("settings-device-dismiss"));
  click("cap-popup-dismiss");
  EXPECT_FALSE(d.get<app::SpeechOps>().state().tts_lang_picker_open);
  EXPECT_FALSE(shown("cap-popup-dismiss"));
  click("models-popup-dismiss");
  EXPECT_FALSE(d.get<app::ModelsOps>().state().model_popup);
  d.navigate(nav::Page::Settings);
  d.get<app::SettingsOps>().set_tab(nav::SettingsTab::Engine);
  app_test::edit(d.get<app::SettingsOps>()).device_menu_open = true;
  flush();
  EXPECT_TRUE(shown("settings-device-dismiss"));
  click("settings-device-dismiss");
  EXPECT_FALSE(d.get<app::SettingsOps>().state().device_menu_open);
}

// Counts the paint events a widget gets.
struct PaintCount : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST_F(Window, LayersKeepTheirOrderAndRendersUnderThemRepaintNothingElse) {
  d.get<app::ModelParamsOps>().open("m");
  flush();
  d.get<app::SpeechOps>().set_tts_lang_picker(true);
  flush();
  ASSERT_TRUE(shown("modal-layer"));
  ASSERT_TRUE(shown("cap-popup-dismiss"));
  const QObjectList& layers = w.children();
  EXPECT_GT(layers.indexOf(find("modal-layer")), layers.indexOf(find("cap-popup-dismiss")))
      << "a popup layer that comes up under an open dialog stays under it";

  // While the layers are up, a render that changes nothing on screen repaints nothing.
  PaintCount count;
  QWidget* entry = find("nav.settings");
  entry->installEventFilter(&count);
  for (int i = 0; i < 5; ++i) flush();
  EXPECT_EQ(count.paints, 0);
  d.get<app::ModelParamsOps>().close();
  flush();
  EXPECT_FALSE(shown("modal-layer"));
  EXPECT_TRUE(shown("cap-popup-dismiss"));
}

TEST_F(Window, EnginePillAndRestartPillFollowTheState) {
  i18n::EN = true;
  auto& engine = app_test::edit(d.get<app::EngineOps>());
  engine.running = true;
  engine.port = 11435;
  flush();
  EXPECT_EQ(find<QLabel>("engine-pill-text")->text().toStdString(), "Running \u00b7 11435");
  app_test::edit(d.get<app::EngineOps>()).running = false;
  EXPECT_FALSE(shown("update-restart"));
  app_test::edit(d.get<app::UpdateOps>()).installed = "1.2.3";
  flush();
  EXPECT_EQ(find<QLabel>("engine-pill-text")->text().toStdString(), "Engine off");
  EXPECT_TRUE(shown("update-restart"));
  click("update-restart-dismiss");
  EXPECT_FALSE(shown("update-restart"));
  i18n::EN = false;
}

TEST_F(Window, AccountPageShowsLoadingThenTheAccountAndItsError) {
  click("nav-account");
  app_test::edit(d.get<app::AccountOps>()).auth_known = false;  // as before the first answer
  flush();
  EXPECT_TRUE(shown("account-loading"));
  EXPECT_FALSE(shown("btn-logout"));
  app_test::edit(d.get<app::AccountOps>()).auth = app::AuthStatus{"\u00e9lise@example.org"};
  app_test::edit(d.get<app::AccountOps>()).login_msg = i18n::Message::verbatim("network down");
  flush();
  EXPECT_EQ(find<fit_text::FitText>("account-name")->text().toStdString(), "\u00e9lise");
  EXPECT_TRUE(shown("btn-logout"));
  ASSERT_TRUE(shown("account-login-err-dismiss"));
  click("account-login-err-dismiss");
  EXPECT_FALSE(d.get<app::AccountOps>().state().login_msg);
  EXPECT_TRUE(d.get<app::AccountOps>().state().auth)
      << "dismissing the error leaves the account alone";
}

// The failure banner beside the sign-out button shows its whole title and message: a short one
// on one line each, a long one wrapped within a bounded width, never cut off.
TEST_F(Window, TheAccountErrorBannerShowsItsWholeText) {
  i18n::EN = true;
  w.resize(960, 600);
  click("nav-account");
  auto& account = app_test::edit(d.get<app::AccountOps>());
  account.auth = app::AuthStatus{"ann@example.com", "free", 3.0};
  const std::string long_message =
      "the account service did not answer in time; check the network connection and try again "
      "in a few minutes";
  for (const std::string& message : {std::string("network down"), long_message}) {
    SCOPED_TRACE(message);
    account.login_msg = i18n::Message::verbatim(message);
    flush();
    QWidget* cross = find("account-login-err-dismiss");
    ASSERT_TRUE(cross && cross->isVisible());
    QWidget* banner = cross->parentWidget();
    std::vector<QLabel*> texts;
    for (QLabel* l : banner->findChildren<QLabel*>())
      if (l->wordWrap()) texts.push_back(l);
    ASSERT_EQ(texts.size(), 2u);
    for (QLabel* l : texts) {
      SCOPED_TRACE(l->text().toStdString());
      EXPECT_GE(l->height(), l->heightForWidth(l->width())) << "lines cut off below";
      QString widest;
      for (const QString& word : l->text().split(' '))
        if (l->fontMetrics().horizontalAdvance(word) > l->fontMetrics().horizontalAdvance(widest))
          widest = word;
      EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(widest)) << "a word cut off";
    }
    const QLabel* title = texts[0];
    if (message != long_message) {
      EXPECT_GE(title->width(), title->fontMetrics().horizontalAdvance(title->text()))
          << "a short title wraps";
    }
    EXPECT_LE(banner->width(), find("account-card")->width() / 2) << "the name has no room";
    EXPECT_TRUE(shown("btn-logout"));
  }
  account.login_msg.reset();
  w.resize(1280, 800);
  i18n::EN = false;
  flush();
}

TEST_F(Window, StorageTabMarksThePillOfTheSourceAndExplainsOthers) {
  d.navigate(nav::Page::Settings);
  d.get<app::SettingsOps>().set_tab(nav::SettingsTab::Storage);
  app_test::edit(d.get<app::SettingsOps>()).record.download_source = "auto";
  flush();
  EXPECT_TRUE(find("auto")->property("selected").toBool());
  EXPECT_FALSE(find("modelscope,huggingface")->property("selected").toBool());
  app_test::edit(d.get<app::SettingsOps>()).record.download_source = "mirror.example";
  flush();
  for (const char* id : {"auto", "modelscope,huggingface", "huggingface,modelscope"})
    EXPECT_FALSE(find(id)->property("selected").toBool()) << id;
  EXPECT_TRUE(find<QLabel>("settings-dl-source-note")->text().contains("mirror.example"));
}

// The desktop shows the window with the client's name and icon: its desktop entry is named (the
// entry the packages install) and the window carries the logo.
TEST_F(Window, NamesItsDesktopEntryAndCarriesTheLogoAsItsIcon) {
  const QString entry = QGuiApplication::desktopFileName();
  EXPECT_EQ(entry.toStdString(), "io.orvalis.Desktop");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(test_paths::SOURCE_DIR) /
                                               "packaging" / (entry.toStdString() + ".desktop")));
  const QIcon icon = w.windowIcon();
  ASSERT_FALSE(icon.isNull());
  const QImage shown = icon.pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage logo = ui::logo()
                          .scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(shown.size(), logo.size());
  // The same picture: the logo's opaque middle has the logo's colour.
  const QPoint middle(shown.width() / 2, shown.height() / 2);
  EXPECT_EQ(shown.pixelColor(middle), logo.pixelColor(middle));
}

TEST_F(Window, NavigationScrollsANewPageToTheTop) {
  click("nav.settings");
  w.resize(1000, 600);
  flush();
  auto* bar = w.content()->verticalScrollBar();
  bar->setValue(bar->maximum());
  d.navigate(nav::Page::Settings);
  flush();
  EXPECT_EQ(bar->value(), bar->maximum()) << "the same page keeps its place";
  d.navigate(nav::Page::Capabilities);
  flush();
  EXPECT_EQ(bar->value(), 0);
}

// A page left for another is kept for going back; one left before that gives its widgets back and
// is built again when shown, with the state's inputs back in it and their text as typed. The
// pages holding transcripts are kept.
TEST_F(Window, PagesLeftEarlierAreBuiltAgainAroundTheirInputs) {
  struct Case {
    nav::Page page;
    const char* input;  // an input the page shows, none for a page without one
  } cases[] = {
      {nav::Page::Translate, "input-translate-source"},
      {nav::Page::Write, "input-write-text"},
      {nav::Page::Embed, "input-search"},
      {nav::Page::Models, nullptr},
      {nav::Page::Settings, nullptr},
  };
  auto go = [&](nav::Page page) {
    d.navigate(page);
    flush();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(nav::row(c.page).element_id));
    go(c.page);
    QPointer<views::Page> first = w.page_widget(c.page);
    ASSERT_TRUE(first);
    QPointer<app::TextInput> in = c.input ? d.input(c.input) : nullptr;
    const QString typed =
        QStringLiteral("typed into %1").arg(QLatin1String(c.input ? c.input : ""));
    if (in) {
      ASSERT_TRUE(first->isAncestorOf(in));
      in->set_text(typed);
    }
    go(nav::Page::Finetune);
    EXPECT_EQ(w.page_widget(c.page), first.data()) << "the page left last is kept";
    go(nav::Page::Account);
    EXPECT_FALSE(first) << "a page left before that is given back";
    EXPECT_FALSE(w.page_widget(c.page));
    if (c.input) {
      ASSERT_TRUE(in) << "the state's input outlives the page";
      EXPECT_EQ(in->text(), typed);
    }
    go(c.page);
    views::Page* again = w.page_widget(c.page);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->isVisible());
    if (in) {
      EXPECT_TRUE(again->isAncestorOf(in));
      EXPECT_TRUE(in->isVisible());
      EXPECT_EQ(in->text(), typed);
    }
  }
  for (nav::Page page : {nav::Page::Chat, nav::Page::Ocr, nav::Page::Research}) {
    SCOPED_TRACE(std::string(nav::row(page).element_id));
    go(page);
    QPointer<views::Page> kept = w.page_widget(page);
    for (nav::Page other : {nav::Page::Settings, nav::Page::Account, nav::Page::Engine}) go(other);
    EXPECT_TRUE(kept) << "a transcript stays laid out as the reader left it";
    EXPECT_EQ(w.page_widget(page), kept.data());
  }
}

// A window whose Desktop starts in one look: the theme and the language applied before anything
// is built, as the client does at start.
struct LookedWindow {
  app::Desktop d;
  views::MainWindow w{d};
  static config::Loaded prefs(bool light, bool en) {
    theme::LIGHT = light;
    i18n::EN = en;
    theme::inject(*qApp);
    config::Loaded loaded{config::DesktopPrefs{}, config::Source::Absent};
    loaded.prefs.theme = light ? data::settings::Theme::Light : data::settings::Theme::Dark;
    loaded.prefs.lang = en ? data::settings::Lang::En : data::settings::Lang::Zh;
    return loaded;
  }
  // Every page's entry reads run before the window is first drawn, so that a page is built over
  // the state that every later visit finds.
  LookedWindow(bool light, bool en, QSize size, std::span<const nav::Page> pages)
      : d(prefs(light, en), false) {
    w.page_after_first_frame();
    for (nav::Page page : pages) go(page);
    w.resize(size);
    w.show();
  }
  void go(nav::Page page) {
    d.navigate(page);
    for (int i = 0; i < 3; ++i) {
      app::work_pool().waitForDone(2000);
      QCoreApplication::processEvents();
    }
    d.render();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    views_test::settle_layouts();
  }
  // The picture without the keyboard focus, which follows the order pages were left in.
  QImage picture() {
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    QCoreApplication::processEvents();
    return w.grab().toImage();
  }
  // The inputs' example placeholders are picked by the clock whenever the language changes.
  std::map<QString, QString> placeholders() const {
    std::map<QString, QString> out;
    for (const app::TextInput* in : d.inputs())
      if (in) out[in->objectName()] = in->placeholder();
    return out;
  }
  void show_placeholders(const std::map<QString, QString>& shown) {
    for (app::TextInput* in : d.inputs())
      if (auto it = in ? shown.find(in->objectName()) : shown.end(); it != shown.end())
        in->set_placeholder(it->second);
  }
};

// A page dropped and built again after the theme and the language changed is drawn as one built
// in that look at start, pixel for pixel: its labels keep their colours, its own scroll bars their
// style. In the small window most pages scroll.
TEST(PagesBuiltAgain, LookAsThoseBuiltAtStartInEveryThemeAndLanguage) {
  std::vector<nav::Page> pages;
  for (const nav::PageRow& row : nav::pages())
    if (nav::fold(row.page) == row.page) pages.push_back(row.page);
  const auto out = std::filesystem::path(test_paths::OUTPUT_DIR) / "rebuilt-pages";
  std::filesystem::create_directories(out);
  for (const QSize size : {QSize(800, 500), QSize(1280, 800)}) {
    for (bool light : {true, false}) {
      for (bool en : {false, true}) {
        const std::string look = std::string(light ? "light" : "dark") + (en ? "-en" : "-zh") +
                                 "-" + std::to_string(size.width());
        std::map<nav::Page, QImage> at_start;
        std::map<QString, QString> placeholders;
        {
          LookedWindow first(light, en, size, pages);
          for (nav::Page page : pages) {
            first.go(page);
            at_start[page] = first.picture();
          }
          placeholders = first.placeholders();
        }
        LookedWindow other(!light, !en, size, pages);
        for (nav::Page page : pages) other.go(page);
        // The pages alive through the switch are not built again.
        std::set<nav::Page> kept;
        for (nav::Page page : pages)
          if (other.w.page_widget(page)) kept.insert(page);
        auto& settings = other.d.get<app::SettingsOps>();
        settings.set_theme(light ? "light" : "dark");
        settings.set_language(en ? "en" : "zh");
        other.d.render();
        other.show_placeholders(placeholders);
        for (nav::Page page : pages) {
          const std::string id(nav::row(page).element_id);
          SCOPED_TRACE(id + " " + look);
          other.go(page);
          if (kept.contains(page)) continue;
          const QImage again = other.picture();
          const QRect differs = views_test::differing_pixels(at_start[page], again);
          if (differs.isEmpty()) continue;
          ADD_FAILURE() << "drawn otherwise than at start within " << differs.x() << ","
                        << differs.y() << " " << differs.width() << " x " << differs.height();
          const std::string name = (out / (id + "-" + look)).string();
          at_start[page].save(QString::fromStdString(name + "-start.png"));
          again.save(QString::fromStdString(name + "-again.png"));
        }
      }
    }
  }
  theme::LIGHT = true;
  i18n::EN = false;
  theme::inject(*qApp);
}

// The tray as the client sets it up, on a private session bus whose watcher reports a tray host;
// the window and the tray's quit-all close the window through the same decision.
TEST_F(Window, ClosingHidesWhileATrayHostShowsTheIconAndMinimisesOtherwise) {
  app::TrayHost host(d, &w);
  const auto close_and_see = [&](const std::function<void()>& close) {
    w.showNormal();
    flush();
    startup_fail::SETTLED = false;
    close();
    flush();
    return !w.isVisible() ? "hidden" : w.isMinimized() ? "minimised" : "shown";
  };
  const auto by_the_button = [&] { w.close(); };
  {
    SCOPED_TRACE("before the tray is up");
    EXPECT_STREQ(close_and_see(by_the_button), "minimised");
    EXPECT_TRUE(startup_fail::SETTLED.load());
    EXPECT_FALSE(dock::WINDOW_SHOWN.load());
  }

  quit_test::PrivateBus bus;
  ASSERT_TRUE(bus.up()) << "dbus-daemon did not start";
  // The tray connects to the bus this names; the other tests keep the one they had.
  struct BusAddress {
    QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    explicit BusAddress(const QString& address) {
      qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    }
    ~BusAddress() {
      if (saved.isNull())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
      else
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
    }
  } address(bus.address());
  {
    auto watcher = std::make_unique<quit_test::TrayHost>(bus.address());
    ASSERT_TRUE(watcher->registered());
    tray::Running running = tray::setup(host);
    ASSERT_TRUE(QTest::qWaitFor([] { return tray::host_present(); }, 10000));
    {
      SCOPED_TRACE("a tray host shows the icon");
      EXPECT_STREQ(close_and_see(by_the_button), "hidden");
      EXPECT_TRUE(startup_fail::SETTLED.load());
      EXPECT_FALSE(dock::WINDOW_SHOWN.load());
      EXPECT_STREQ(close_and_see([&] { host.close_to_tray(); }), "hidden") << "the tray's quit-all";
    }
    watcher.reset();  // the host leaves the session bus
    ASSERT_TRUE(QTest::qWaitFor([] { return !tray::host_present(); }, 10000));
    SCOPED_TRACE("the tray host went away");
    EXPECT_STREQ(close_and_see(by_the_button), "minimised");
  }
  w.showNormal();
}

// The polls go on while the window is put away; their renders must not lay out or draw anything
// until the window comes back, and then it shows what changed meanwhile.
TEST_F(Window, APutAwayWindowDrawsNothingAndCatchesUpWhenItComesBack) {
  w.repaint();  // a window that never drew is still being set up, and renders as usual
  struct Way {
    const char* name;
    std::function<void()> put_away;
    std::function<void()> bring_back;
  };
  const Way ways[] = {
      {"hidden to the tray", [&] { app::shell::put_away(&w, &d, true); }, [&] { w.show(); }},
      {"minimised", [&] { w.showMinimized(); }, [&] { w.showNormal(); }},
  };
  nav::Page next = nav::Page::Settings;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    d.navigate(nav::Page::Engine);
    flush();
    way.put_away();
    flush();
    PaintCount count;
    qApp->installEventFilter(&count);
    d.navigate(next);
    flush();
    qApp->removeEventFilter(&count);
    EXPECT_EQ(count.paints, 0) << "painted while put away";
    EXPECT_EQ(w.page_widget(next), nullptr) << "built a page nobody sees";
    way.bring_back();
    flush();
    ASSERT_NE(w.page_widget(next), nullptr) << "did not catch up";
    EXPECT_TRUE(w.page_widget(next)->isVisible());
    next = nav::Page::Models;
  }
}

// Under the application's style sheet, a widget given a parent has its style handed down again
// through all it holds: the title row and the sidebar, made apart and then placed, had theirs
// handed down at every level they were moved into, before the first frame. Each of their widgets
// takes its style once (and once more for a sheet of its own).
TEST(WindowStart, TheTitleRowAndTheSidebarTakeTheirStylesOnce) {
  ASSERT_FALSE(qApp->styleSheet().isEmpty()) << "the suite runs without the application's sheet";
  struct StyleChanges : QObject {
    std::map<const QObject*, int> seen;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::StyleChange) ++seen[o];
      return false;
    }
  } changes;
  qApp->installEventFilter(&changes);
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  views::MainWindow w{d};
  w.resize(900, 600);
  w.page_after_first_frame();
  d.render();
  qApp->removeEventFilter(&changes);
  QWidget* title = w.findChild<QWidget*>("title-bar");
  sidebar::Sidebar* bar = nullptr;
  for (QWidget* child : w.findChildren<QWidget*>())
    if (auto* s = dynamic_cast<sidebar::Sidebar*>(child)) bar = s;
  ASSERT_NE(title, nullptr);
  ASSERT_NE(bar, nullptr);
  for (QWidget* part : {title, static_cast<QWidget*>(bar)}) {
    QList<QWidget*> all = part->findChildren<QWidget*>();
    all.push_back(part);
    for (QWidget* x : all) {
      const auto it = changes.seen.find(x);
      // A widget that wears a sheet of its own changes style once more when it is given it.
      EXPECT_LE(it == changes.seen.end() ? 0 : it->second, x->styleSheet().isEmpty() ? 1 : 2)
          << x->metaObject()->className() << " \"" << x->objectName().toStdString() << "\" in "
          << part->objectName().toStdString();
    }
  }
}

// The start-up reads wait for the first frame, so their engine commands never compete with it;
// a window put away before it drew anything still gets them.
TEST(WindowStart, WorkAfterTheFirstFrameRunsOnceAfterTheFrameOrWhenPutAway) {
  for (const bool put_away : {false, true}) {
    SCOPED_TRACE(put_away ? "closed before the first frame" : "shown");
    app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
    views::MainWindow w{d};
    w.resize(640, 480);
    int runs = 0;
    w.after_first_frame([&] { ++runs; });
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0) << "ran before the window did anything";
    if (put_away)
      w.close();
    else
      w.show();
    EXPECT_EQ(runs, 0) << "ran within the call, not on a later turn";
    EXPECT_TRUE(QTest::qWaitFor([&] { return runs > 0; }, 10000));
    w.repaint();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
  }
}

// Building a page costs more than the rest of the window: the client's first frame goes out
// without it, and the page follows on the next turns, also for a window closed before it drew.
TEST(WindowStart, ThePageIsBuiltOnlyAfterTheFirstFrame) {
  // Notes, at the window's first paint, whether the page was there.
  struct FirstPaint : QObject {
    std::function<bool()> page_built;
    std::optional<bool> page_at_first_paint;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint && !page_at_first_paint) page_at_first_paint = page_built();
      return false;
    }
  };
  for (const bool put_away : {false, true}) {
    SCOPED_TRACE(put_away ? "closed before the first frame" : "shown");
    app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
    views::MainWindow w{d};
    w.resize(640, 480);
    FirstPaint first;
    first.page_built = [&] { return w.page_widget(d.page()) != nullptr; };
    w.installEventFilter(&first);
    w.page_after_first_frame();
    d.render();
    if (put_away) {
      w.close();
      QCoreApplication::processEvents();
      d.render();
      EXPECT_EQ(w.page_widget(d.page()), nullptr) << "built for a window that never drew";
    }
    w.showNormal();  // with no tray host the close minimised it
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.page_at_first_paint.has_value(); }, 10000));
    EXPECT_FALSE(*first.page_at_first_paint) << "the page was built before the first frame";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w.page_widget(d.page()) && w.page_widget(d.page())->isVisible(); }, 10000))
        << "the page never followed the first frame";
  }
}

// The first frame draws the background straight into the window, later frames from a copy drawn
// once: both must show the same pixels, in both themes.
TEST(WindowStart, TheFirstFrameShowsTheBackgroundLaterFramesShow) {
  const bool light_before = theme::light();
  for (const bool light : {true, false}) {
    SCOPED_TRACE(light ? "light" : "dark");
    theme::LIGHT = light;
    app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
    views::MainWindow w{d};
    w.resize(700, 520);
    d.render();
    const QImage first = w.grab().toImage();
    const QImage later = w.grab().toImage();
    EXPECT_EQ(first.size(), later.size());
    EXPECT_TRUE(first == later) << "the first frame's background differs from the later ones'";
  }
  theme::LIGHT = light_before;
}

// The page's area answers its size hint without asking its font for a line height while the
// page fits under the toolkit's bound; the answer must stay the toolkit's own, for pages within
// the bound, at its edge and beyond it, and for an area whose font is given in points.
TEST(WindowStart, TheContentAreaHintsAsTheToolkitDoes) {
  struct Sized : QWidget {
    QSize hint;
    QSize sizeHint() const override { return hint; }
  };
  struct Case {
    const char* name;
    QSize page;
    bool points;
  };
  const int px = qApp->font().pixelSize();
  ASSERT_GT(px, 0) << "the application's font is given in pixels";
  const QSize edge(36 * px, 24 * px);
  const Case cases[] = {
      {"empty page", {0, 0}, false},
      {"small page", {320, 200}, false},
      {"at the bound by pixel size", edge, false},
      {"wider than the bound", {36 * px + 1, 100}, false},
      {"taller than the bound", {100, 24 * px + 1}, false},
      {"far wider", {5000, 100}, false},
      {"far taller", {100, 4000}, false},
      {"far beyond both", {5000, 4000}, false},
      {"font in points", {320, 200}, true},
  };
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A window and a plain area of the same make for each case: the toolkit keeps the first page
    // hint it read.
    views::MainWindow w{d};
    w.resize(900, 600);
    QScrollArea* area = w.content();
    ASSERT_NE(area, nullptr);
    ASSERT_NE(area->widget(), nullptr);
    QFont font = area->font();
    if (c.points) font.setPointSize(12);
    area->setFont(font);
    auto* probe = new Sized;
    probe->hint = c.page;
    area->widget()->layout()->addWidget(probe);
    QScrollArea toolkit;
    toolkit.setFont(font);
    toolkit.setWidgetResizable(area->widgetResizable());
    toolkit.setFrameShape(area->frameShape());
    toolkit.setHorizontalScrollBarPolicy(area->horizontalScrollBarPolicy());
    toolkit.setVerticalScrollBarPolicy(area->verticalScrollBarPolicy());
    auto* page = new QWidget;
    auto* rows = new QVBoxLayout(page);
    rows->setContentsMargins(area->widget()->layout()->contentsMargins());
    auto* twin = new Sized;
    twin->hint = c.page;
    rows->addWidget(twin);
    toolkit.setWidget(page);
    EXPECT_EQ(area->sizeHint(), toolkit.sizeHint());
  }
}

// The sidebar covers its place opaquely, so the window leaves its backdrop out under it: the
// window must look as it does when the backdrop is painted there too, in both themes.
TEST(WindowStart, TheBackdropLeftOutUnderTheSidebarChangesNoPixel) {
  const bool light_before = theme::light();
  for (const bool light : {true, false}) {
    SCOPED_TRACE(light ? "light" : "dark");
    theme::LIGHT = light;
    app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
    views::MainWindow w{d};
    w.resize(900, 600);
    d.render();
    sidebar::Sidebar* bar = nullptr;
    for (QWidget* child : w.findChildren<QWidget*>())
      if (auto* s = dynamic_cast<sidebar::Sidebar*>(child)) bar = s;
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->testAttribute(Qt::WA_OpaquePaintEvent));
    // What the window puts on the screen, drawn through its backing store (a grab of the widget
    // would paint the backdrop under every child).
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto on_screen = [&w] {
      w.repaint();
      return w.screen()->grabWindow(w.winId()).toImage();
    };
    const QImage left_out = on_screen();
    bar->setAttribute(Qt::WA_OpaquePaintEvent, false);
    const QImage painted = on_screen();
    EXPECT_EQ(left_out.size(), painted.size());
    EXPECT_TRUE(left_out == painted) << "the sidebar lets the unpainted backdrop show";
  }
  theme::LIGHT = light_before;
}

TEST_F(Window, CtrlQQuitsAtOnceAndQuitAllRunsAfterTheDispatch) {
  int now = 0, all = 0;
  views::bind_quit_keys(
      w, [&] { ++now; }, [&] { ++all; });
  w.activateWindow();
  QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(now, 1);
  EXPECT_EQ(all, 0);
  auto* action = w.findChild<QAction*>("vestral::QuitAll");
  ASSERT_NE(action, nullptr);
  action->trigger();
  EXPECT_EQ(all, 0) << "the graceful quit waits for the current dispatch to end";
  QCoreApplication::processEvents();
  EXPECT_EQ(all, 1);
}

}  // namespace
