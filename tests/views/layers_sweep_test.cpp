// Every popup a page opens, with the window's click-away layer up under it, driven as a reader
// drives it: the wheel over the page beneath scrolls that page (the popup following its trigger
// or closing, never a frozen page), a click through the window on a control under the layer
// closes the popup and reaches the control or not as that layer does, a click on the trigger
// through the window closes the popup, and Escape closes it with the focus back on the trigger.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/catalog/ops.h"
#include "app/convo/ops.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/defaults/ops.h"
#include "app/kb/ops.h"
#include "app/models/ops.h"
#include "app/selection/ops.h"
#include "app/settings/ops.h"
#include "app/speech/ops.h"
#include "app/translate/ops.h"
#include "picker_models.h"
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
  const char* panel;  // the floating panel; none for choices that open in the page's flow
  std::function<bool()> open;
  // The scroll area under the popup that the wheel turns; the window's content area when none.
  const char* beneath = nullptr;
  // A button of the page outside the popup's panel, clicked through the window while the popup
  // is open; `reached`: the click does what the button does; `closes`: the popup closes.
  const char* other = nullptr;
  bool reached = false;
  bool closes = true;
  // Escape closes it; a popup that closes by a click only stays open.
  bool escape_closes = true;
};

struct LayersSweep : views_test::WindowTest {
  // The interface language the suite had before; the next page test starts from it.
  bool was_en = i18n::EN;

  void SetUp() override {
    i18n::EN = true;
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    // Short enough that every page scrolls.
    show_window(1280, 560);
    views_test::install_picker_models(d);
  }
  void TearDown() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
    i18n::EN = was_en;
  }
  QScrollBar* content_bar() { return w.content()->verticalScrollBar(); }
  // Where on the window a reader turns the wheel over the page: near a corner of the content
  // area, away from the open popup's panel.
  QPoint over_page(const char* panel) {
    QWidget* port = w.content()->viewport();
    QWidget* open = panel ? find(panel) : nullptr;
    for (const QPoint at :
         {QPoint(port->width() / 8, port->height() - 30),
          QPoint(port->width() * 7 / 8, port->height() - 30), QPoint(port->width() * 7 / 8, 30)}) {
      const QPoint in_window = port->mapTo(&w, at);
      QWidget* top = w.childAt(in_window);
      if (!open || !top || (top != open && !open->isAncestorOf(top))) return in_window;
    }
    ADD_FAILURE() << "the popup's panel covers the page";
    return port->mapTo(&w, port->rect().center());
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
    if (QWidget* panel = p.panel ? find(p.panel) : nullptr) {
      const QRect at(panel->mapTo(&w, QPoint(0, 0)), panel->size());
      EXPECT_TRUE(w.rect().contains(at)) << "the open panel lies inside the window: " << at.y()
                                         << " to " << at.bottom() << " of " << w.height();
    }
    QAbstractScrollArea* area =
        p.beneath ? qobject_cast<QAbstractScrollArea*>(find(p.beneath)) : w.content();
    ASSERT_NE(area, nullptr);
    QScrollBar* bar = area->verticalScrollBar();
    if (bar->maximum() > 0) {
      const int start = bar->value();
      const bool down = start < bar->maximum();
      const QPoint trigger_at = find(p.trigger)->mapTo(&w, QPoint(0, 0));
      QWidget* panel = p.panel ? find(p.panel) : nullptr;
      const QPoint panel_from_trigger =
          panel ? panel->mapTo(&w, QPoint(0, 0)) - trigger_at : QPoint();
      scroll_sweep::wheel_at(&w, p.beneath ? scroll_sweep::over(area) : over_page(p.panel), down,
                             1);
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

    // A click on another control of the page, through the window.
    if (p.other) {
      SCOPED_TRACE(std::string("a click on ") + p.other);
      if (!p.open()) drive.click_seen(p.trigger);
      ASSERT_TRUE(p.open());
      auto* other = qobject_cast<QAbstractButton*>(find(p.other));
      ASSERT_NE(other, nullptr);
      w.content()->ensureWidgetVisible(other);
      flush();
      ASSERT_TRUE(p.open());
      QSignalSpy clicked(other, &QAbstractButton::clicked);
      drive.click_seen(p.other);
      EXPECT_EQ(p.open(), !p.closes) << "the popup closes on a click elsewhere";
      EXPECT_EQ(clicked.count(), p.reached ? 1 : 0) << "the click reaches the control under it";
      w.content()->ensureWidgetVisible(find(p.trigger));
      flush();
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
    if (!p.escape_closes) {
      EXPECT_TRUE(p.open()) << "Escape leaves a popup that closes by a click only open";
      drive.click_seen(p.trigger);
      EXPECT_FALSE(p.open());
      return;
    }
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
       [&] { return d.get<app::TranslateOps>().state().picker != app::TranslatePicker::None; },
       nullptr, "translate-fill-example", true},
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

TEST_F(LayersSweep, the_speech_language_the_device_and_the_knowledge_base_pickers) {
  // The speech pick offers languages (the language button shows only then), in both scripts.
  auto& table = app_test::edit(d.get<app::DefaultsOps>()).table;
  data::engine_defaults::SlotPick tts;
  tts.run_id = "tts-m";
  tts.model_installed = true;
  for (int i = 0; i < 6; ++i)
    tts.speech_languages.push_back({"l" + std::to_string(i),
                                    "语言名称很长的一种语言" + std::to_string(i),
                                    "A language with a long name " + std::to_string(i)});
  table.slots["tts"] = tts;
  table.ability_slots["tts"] = "tts";
  table.loaded = true;
  // The engine tab shows its device picker once the configuration was read.
  const std::filesystem::path config =
      std::filesystem::path(std::getenv("HOME")) / ".orvalis/profiles/default/config.toml";
  std::filesystem::create_directories(config.parent_path());
  std::ofstream(config, std::ios::trunc) << "default_device = \"auto\"\n";
  const auto chat = [&] {
    auto& pane = app_test::edit(d.get<app::ConvoOps>()).convos[0];
    pane.messages.clear();
    for (int i = 0; i < 40; ++i)
      pane.messages.push_back(
          {i % 2 == 0, "A turn of the conversation, 对话的一轮, " + std::to_string(i) + "."});
    d.navigate(nav::Page::Chat);
    // Entering the page asks the engine what it supports; its answer is in before the list is.
    app::work_pool().waitForDone(5000);
    flush();
    auto& kb = app_test::edit(d.get<app::KbOps>());
    kb.chat_kb_support = true;
    kb.kbs = {
        data::kb::KbEntry{"/home/u/Notes of a very long project name", "ready", "", 1, 0, false},
        data::kb::KbEntry{"/home/u/论文与笔记的文件夹", "ready", "", 2, 0, false}};
    kb.kbs_applied = ++kb.kbs_requested;
  };
  const Popup popups[] = {
      {"the speech language",
       [&] {
         app_test::edit(d.get<app::SelectionOps>()).voice_sub = 1;
         d.navigate(nav::Page::Tts);
       },
       "tts-lang", "tts-lang-picker",
       [&] { return d.get<app::SpeechOps>().state().tts_lang_picker_open; }, nullptr,
       "tts-voice-male", true},
      {"the default device",
       [&] {
         d.navigate(nav::Page::Settings);
         flush();
         drive.click_seen("settings-tab-engine");
         d.get<app::SettingsOps>().refresh_default_device();
         for (int i = 0; i < 200 && !shown("settings-device"); ++i) {
           app::work_pool().waitForDone(50);
           flush();
         }
       },
       "settings-device", "settings-device-list",
       [&] { return d.get<app::SettingsOps>().state().device_menu_open; }, nullptr,
       "settings-tab-general", false},
      // The knowledge-base choices open in the page's flow, under no layer: the page's other
      // controls take their clicks and the choices stay open.
      {"the knowledge base of the chat", chat, "chat-kb-pick", nullptr,
       [&] { return d.get<app::KbOps>().state().kb_picker_open; },
       views::convo::ids_of(nav::Pane::Chat).scroll_id,
       views::convo::ids_of(nav::Pane::Chat).history_id, true, false},
  };
  for (const Popup& p : popups) sweep(p);
  app_test::edit(d.get<app::KbOps>()).kb_picker_open = false;
  d.get<app::ConvoOps>().set_history_open(false);
  std::filesystem::remove(config);
  flush();
}

TEST_F(LayersSweep, the_models_pages_dropdowns_and_row_menu) {
  d.navigate(nav::Page::Models);
  const auto loaded = [&] {
    const auto& c = d.get<app::CatalogOps>().state();
    return c.loaded && !c.installed_ids.empty();
  };
  for (int i = 0; i < 400 && !loaded(); ++i) {
    app::work_pool().waitForDone(20);
    flush();
  }
  ASSERT_TRUE(loaded());
  const auto popup = [&] { return d.get<app::ModelsOps>().state().model_popup.has_value(); };
  const auto discover = [&] {
    d.navigate(nav::Page::Models);
    flush();
    if (!d.get<app::ModelsOps>().state().models_discover.value_or(false))
      drive.click_seen("models-view-discover");
    for (int i = 0; i < 400 && !shown("discover-sort"); ++i) {
      app::work_pool().waitForDone(20);
      flush();
    }
  };
  const auto mine = [&] {
    d.navigate(nav::Page::Models);
    flush();
    if (d.get<app::ModelsOps>().state().models_discover.value_or(false))
      drive.click_seen("models-view-mine");
    for (int i = 0; i < 400 && !shown("more-btn-mine-chat-chatter-3b"); ++i) {
      app::work_pool().waitForDone(20);
      flush();
    }
  };
  // The layer of the models page takes the click that closes its popup; no key closes one.
  const Popup popups[] = {
      {"the discover list's installed filter", discover, "discover-installed",
       "discover-installed-panel", popup, nullptr, "discover-chip-task-chat", false, true, false},
      {"the discover list's order", discover, "discover-sort", "discover-sort-panel", popup,
       nullptr, "discover-chip-task-chat", false, true, false},
      {"a model row's menu", mine, "more-btn-mine-chat-chatter-3b",
       "popup-more-mine-chat-chatter-3b", popup, nullptr, "models-view-discover", false, true,
       false},
  };
  for (const Popup& p : popups) sweep(p);
}
