// Every popup a page opens, with the window's click-away layer up under it, driven as a reader
// drives it: the wheel over the page beneath scrolls that page (the popup following its trigger
// or closing, never a frozen page), a click on the trigger through the window closes the popup,
// and Escape closes it with the focus back on the trigger.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <functional>
#include <string>

#include "app/catalog/ops.h"
#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app/models/ops.h"
#include "app/translate/ops.h"
#include "scroll_sweep.h"
#include "serve/runners.h"
#include "state_access.h"
#include "texts/i18n.h"
#include "views/convo/body.h"
#include "views/frame.h"
#include "window_driver.h"

namespace layers_sweep_cases {

using namespace vestral_desktop;

struct Popup {
  const char* what;
  std::function<void()> open_page;
  const char* trigger;
  const char* panel;
  std::function<bool()> open;
  // The scroll area under the popup that the wheel turns; the window's content area when none.
  const char* beneath = nullptr;
};

struct LayersSweep : views_test::WindowTest {
  // The interface language the suite had before; the next page test starts from it.
  bool was_en = i18n::EN;

  void SetUp() override {
    i18n::EN = true;
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    // Short enough that every page scrolls.
    show_window(1280, 560);
    auto& c = app_test::edit(d.get<app::CatalogOps>());
    data::CatalogModel tr;
    tr.id = "tr-7b";
    tr.category = "translate";
    tr.translation = data::kb::TranslationMeta{};
    tr.translation->langs = {{"zh", "中文", "Chinese", "zhongwen", "Z"},
                             {"en", "英语", "English", "yingyu", "Y"},
                             {"fr", "法语", "French", "fayu", "F"}};
    data::CatalogModel chat;
    chat.id = "chat-7b";
    chat.category = "chat";
    data::CatalogModel tts;
    tts.id = "tts-m";
    tts.category = "tts";
    c.models = {tr, chat, tts};
    c.installed_ids = {"tr-7b", "chat-7b", "tts-m"};
  }
  void TearDown() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
    i18n::EN = was_en;
  }
  QScrollBar* content_bar() { return w.content()->verticalScrollBar(); }
  // Where on the window a reader turns the wheel over the page: low in the content area, off to
  // the left, away from any popup below its trigger.
  QPoint over_page() {
    QWidget* port = w.content()->viewport();
    return port->mapTo(&w, QPoint(port->width() / 8, port->height() - 30));
  }

  void sweep(const Popup& p) {
    SCOPED_TRACE(p.what);
    p.open_page();
    flush();
    ASSERT_TRUE(shown(p.trigger)) << p.trigger;
    // The reader brings the trigger into sight first.
    w.content()->ensureWidgetVisible(find(p.trigger));
    flush();

    // The wheel over the page beneath an open popup scrolls the page.
    drive.click_seen(p.trigger);
    ASSERT_TRUE(p.open()) << "the trigger opens the popup";
    QAbstractScrollArea* area =
        p.beneath ? qobject_cast<QAbstractScrollArea*>(find(p.beneath)) : w.content();
    ASSERT_NE(area, nullptr);
    QScrollBar* bar = area->verticalScrollBar();
    if (bar->maximum() > 0) {
      const int start = bar->value();
      const bool down = start < bar->maximum();
      const QPoint trigger_at = find(p.trigger)->mapTo(&w, QPoint(0, 0));
      QWidget* panel = find(p.panel);
      const QPoint panel_from_trigger =
          panel ? panel->mapTo(&w, QPoint(0, 0)) - trigger_at : QPoint();
      scroll_sweep::wheel_at(&w, p.beneath ? scroll_sweep::over(area) : over_page(), down, 1);
      flush();
      EXPECT_NE(bar->value(), start) << "the page beneath the popup scrolls";
      if (p.open() && panel && find(p.trigger)) {
        QWidget* now = find(p.panel);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->mapTo(&w, QPoint(0, 0)) - find(p.trigger)->mapTo(&w, QPoint(0, 0)),
                  panel_from_trigger)
            << "the popup follows its trigger";
      }
      w.content()->ensureWidgetVisible(find(p.trigger));
      flush();
    } else {
      ADD_FAILURE() << "the page does not scroll at this size: nothing to turn the wheel on";
    }

    // A click on the trigger through the window closes the popup.
    if (!p.open()) drive.click_seen(p.trigger);
    ASSERT_TRUE(p.open());
    drive.click_seen(p.trigger);
    EXPECT_FALSE(p.open()) << "a click on the trigger closes its popup";

    // Escape closes it, the focus back on the trigger.
    drive.click_seen(p.trigger);
    ASSERT_TRUE(p.open());
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : static_cast<QWidget*>(&w), Qt::Key_Escape);
    flush();
    EXPECT_FALSE(p.open()) << "Escape closes the popup";
    EXPECT_EQ(QApplication::focusWidget(), find(p.trigger))
        << "the focus goes back to the trigger, it is on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : std::string("nothing"));
    if (p.open()) drive.click_seen(p.trigger);
  }
};

}  // namespace layers_sweep_cases

using namespace layers_sweep_cases;
using namespace vestral_desktop;

TEST_F(LayersSweep, every_popup_under_the_wheel_its_trigger_and_escape) {
  const Popup popups[] = {
      {"the translation's target language", [&] { d.navigate(nav::Page::Translate); },
       "translate-tgt-lang", "lang-picker-tgt",
       [&] { return d.get<app::TranslateOps>().state().picker != app::TranslatePicker::None; }},
      {"the translation's source language", [&] { d.navigate(nav::Page::Translate); },
       "translate-src-lang", "lang-picker-src",
       [&] { return d.get<app::TranslateOps>().state().picker != app::TranslatePicker::None; }},
      {"a conversation's history",
       [&] {
         auto& pane = app_test::edit(d.get<app::ConvoOps>()).convos[0];
         pane.messages.clear();
         for (int i = 0; i < 40; ++i)
           pane.messages.push_back(
               {i % 2 == 0, "A turn of the conversation, 对话的一轮, " + std::to_string(i) + "."});
         d.navigate(nav::Page::Chat);
       },
       views::convo::ids_of(nav::Pane::Chat).history_id,
       views::convo::ids_of(nav::Pane::Chat).panel_id,
       [&] { return d.get<app::ConvoOps>().active_history_open(); },
       views::convo::ids_of(nav::Pane::Chat).scroll_id},
  };
  for (const Popup& p : popups) sweep(p);
}
