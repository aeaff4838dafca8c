// Every popup a page opens, opened with the pointer and then walked with the keys: no ring until a
// key is pressed; Tab goes through the popup's rows in their reading order and Shift-Tab through
// the same rows back, never to a control under the popup's layer while it is open; and Space on a
// row does what its click does. At the smallest window and a large one, in both languages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/catalog/ops.h"
#include "app/convo/ops.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/defaults/ops.h"
#include "app/finetune/ops.h"
#include "app/import/ops.h"
#include "app/kb/ops.h"
#include "app/models/ops.h"
#include "app/selection/ops.h"
#include "app/settings/ops.h"
#include "app/speech/ops.h"
#include "app/translate/ops.h"
#include "looks_probe.h"
#include "picker_models.h"
#include "reach_probe.h"
#include "serve/runners.h"
#include "state_access.h"
#include "texts/i18n.h"
#include "ui/access.h"
#include "views/convo/body.h"
#include "views/frame.h"
#include "window_driver.h"

namespace popup_keys_test {

namespace {

using namespace vestral_desktop;

struct Popup {
  const char* what;
  std::function<void()> open_page;
  const char* trigger;
  const char* panel;  // none for choices that open in the page's flow
  std::function<bool()> open;
  // What the popup read once open, when the sweep gives it.
  std::function<void()> after_open = {};
  // Rows the walk must come to, made after the popup opened.
  std::vector<std::string> reaches = {};
};

struct PopupKeys : views_test::WindowTest {
  bool was_en = i18n::EN;

  void SetUp() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    show_window(800, 500);
    QApplication::setActiveWindow(&w);
    views_test::install_picker_models(d);
  }
  void TearDown() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
    i18n::EN = was_en;
  }
  QWidget* ring_shown() {
    if (QWidget* x = looks_probe::ringed(&w)) return x;
    QWidget* f = QApplication::focusWidget();
    if (f && f->property(ui::access::OWN_RING).toBool() && looks_probe::ring_place(f)) return f;
    return nullptr;
  }
  bool wait_shown(const char* id) {
    for (int i = 0; i < 400 && !shown(id); ++i) {
      app::work_pool().waitForDone(20);
      flush();
    }
    return shown(id);
  }
  // Presses `key` on what holds the focus and lets the page answer.
  QWidget* key(Qt::Key k, Qt::KeyboardModifiers mods = {}) {
    QWidget* at = QApplication::focusWidget();
    QTest::keyClick(at ? at : static_cast<QWidget*>(&w), k, mods);
    flush();
    return QApplication::focusWidget();
  }

  // The stops Tab (or Shift-Tab) goes through from the trigger while the popup stays open, until
  // one comes round again; each is checked to lie in the popup and to show its ring.
  std::vector<QWidget*> walk(const Popup& p, bool forward) {
    std::vector<QWidget*> stops;
    QWidget* panel = p.panel ? find(p.panel) : nullptr;
    for (int i = 0; i < 40; ++i) {
      QWidget* now = key(forward ? Qt::Key_Tab : Qt::Key_Backtab,
                         forward ? Qt::NoModifier : Qt::ShiftModifier);
      if (!p.open()) {
        ADD_FAILURE() << (forward ? "Tab" : "Shift-Tab") << " closed the popup";
        break;
      }
      if (!now) {
        ADD_FAILURE() << "the keys left no focus";
        break;
      }
      if (std::find(stops.begin(), stops.end(), now) != stops.end()) break;
      // The trigger is the popup's way in and out: a stop the walk may pass.
      if (now == find(p.trigger)) continue;
      if (panel && !(panel == now || panel->isAncestorOf(now))) {
        ADD_FAILURE() << (forward ? "Tab" : "Shift-Tab") << " goes to " << reach_probe::id_of(now)
                      << " under the open popup";
        break;
      }
      // A text input shows its caret instead.
      if (!reach_probe::text_input(now)) {
        EXPECT_EQ(ring_shown(), now)
            << reach_probe::id_of(now) << " holds the focus without a ring";
      }
      stops.push_back(now);
    }
    return stops;
  }

  void sweep(const Popup& p, const std::string& at) {
    SCOPED_TRACE(std::string(p.what) + " at " + at);
    p.open_page();
    flush();
    ASSERT_TRUE(wait_shown(p.trigger)) << p.trigger;
    w.content()->ensureWidgetVisible(find(p.trigger));
    flush();
    drive.click_seen(p.trigger);
    ASSERT_TRUE(p.open()) << "the trigger opens the popup";
    if (p.after_open) {
      p.after_open();
      flush();
    }
    if (QWidget* ring = ring_shown())
      ADD_FAILURE() << reach_probe::id_of(ring) << " shows a ring after the click that opened";

    std::vector<QWidget*> forward = walk(p, true);
    ASSERT_FALSE(forward.empty()) << "Tab reaches no row of the popup";
    for (const std::string& id : p.reaches)
      EXPECT_TRUE(
          std::any_of(forward.begin(), forward.end(),
                      [&](const QWidget* x) { return x->objectName().toStdString() == id; }))
          << "Tab never comes to " << id;
    // Rows read top to bottom and left to right, coming round to the first once: the walk began
    // wherever the popup put the focus, so it is read from the stop it comes round to.
    for (size_t i = 1; i < forward.size(); ++i) {
      std::string why;
      if (!reach_probe::reads_on(forward[i - 1], forward[i], why)) {
        std::rotate(forward.begin(), forward.begin() + static_cast<std::ptrdiff_t>(i),
                    forward.end());
        break;
      }
    }
    for (size_t i = 1; i < forward.size(); ++i) {
      std::string why;
      EXPECT_TRUE(reach_probe::reads_on(forward[i - 1], forward[i], why))
          << reach_probe::id_of(forward[i - 1]) << " then " << reach_probe::id_of(forward[i])
          << ": " << why;
    }
    ASSERT_TRUE(p.open());
    std::vector<QWidget*> back = walk(p, false);
    std::vector<QWidget*> expected = forward;
    std::reverse(expected.begin(), expected.end());
    // Shift-Tab starts from wherever Tab left the focus: the same ring of stops, turned round.
    if (!back.empty()) {
      const auto start = std::find(expected.begin(), expected.end(), back.front());
      if (start != expected.end()) std::rotate(expected.begin(), start, expected.end());
    }
    std::vector<std::string> want, got;
    for (const QWidget* x : expected) want.push_back(reach_probe::id_of(x));
    for (const QWidget* x : back) got.push_back(reach_probe::id_of(x));
    EXPECT_EQ(got, want) << "Shift-Tab goes through the same rows back";

    // Space on a row does what its click does.
    ASSERT_TRUE(p.open());
    auto* row = qobject_cast<QAbstractButton*>(forward.back());
    if (row) {
      while (QApplication::focusWidget() != row && p.open()) key(Qt::Key_Tab);
      ASSERT_EQ(QApplication::focusWidget(), row);
      QSignalSpy clicked(row, &QAbstractButton::clicked);
      key(Qt::Key_Space);
      EXPECT_EQ(clicked.count(), 1) << reach_probe::id_of(row) << " takes Space as a click";
    }
    if (p.open()) {
      key(Qt::Key_Escape);
      if (p.open()) drive.click_seen(p.trigger);
    }
    EXPECT_FALSE(p.open());
  }
  void each_look(const std::vector<Popup>& popups) {
    for (const QSize size : {QSize(800, 500), QSize(2560, 1440)}) {
      w.resize(size);
      flush();
      for (const bool en : {false, true}) {
        d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
        flush();
        for (const Popup& p : popups)
          sweep(p, std::to_string(size.width()) + "x" + std::to_string(size.height()) +
                       (en ? " en" : " zh"));
      }
    }
    w.resize(800, 500);
    flush();
  }
};

TEST_F(PopupKeys, ThePickersOfTheTranslationSpeechChatAndSettingsPages) {
  // The engine tab shows its device picker once the configuration names a device; the rest of
  // the file (the test server's own port) stays, and the file is put back as it was.
  const std::filesystem::path config =
      std::filesystem::path(std::getenv("HOME")) / ".orvalis/profiles/default/config.toml";
  std::string kept;
  {
    std::ifstream in(config);
    kept.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::create_directories(config.parent_path());
  std::ofstream(config, std::ios::trunc) << kept << "\ndefault_device = \"auto\"\n";
  const auto chat = [&] { d.navigate(nav::Page::Chat); };
  // The pickers list the languages of the model the page translates with.
  const auto translate = [&] {
    // No engine defaults read: the page translates with the installed translation model (the
    // speech step's table would name none).
    app_test::edit(d.get<app::DefaultsOps>()).table = {};
    d.navigate(nav::Page::Translate);
    flush();
    auto& catalog = app_test::edit(d.get<app::CatalogOps>());
    std::string id = d.get<app::TranslateOps>().request_model();
    if (id.empty()) id = "tr-7b";
    data::CatalogModel m;
    m.id = id;
    m.category = "translate";
    data::kb::TranslationMeta langs;
    langs.langs = {{"zh", "中文", "Chinese", "zhongwen", "Z"},
                   {"en", "英语", "English", "yingyu", "Y"},
                   {"fr", "法语", "French", "fayu", "F"},
                   {"ja", "日语", "Japanese", "riyu", "R"}};
    langs.common = {"en", "ja"};
    m.translation = langs;
    std::erase_if(catalog.models, [&](const data::CatalogModel& x) { return x.id == id; });
    catalog.models.push_back(m);
    catalog.installed_ids.insert(id);
  };
  const std::vector<Popup> popups{
      {"the translation's target language", translate, "translate-tgt-lang", "lang-picker-tgt",
       [&] { return d.get<app::TranslateOps>().state().picker != app::TranslatePicker::None; }},
      {"the translation's source language", translate, "translate-src-lang", "lang-picker-src",
       [&] { return d.get<app::TranslateOps>().state().picker != app::TranslatePicker::None; }},
      {"the speech language",
       [&] {
         // The speech pick offers languages (the language button shows only then).
         auto& table = app_test::edit(d.get<app::DefaultsOps>()).table;
         data::engine_defaults::SlotPick tts;
         tts.run_id = "tts-m";
         tts.model_installed = true;
         for (int i = 0; i < 4; ++i)
           tts.speech_languages.push_back({"l" + std::to_string(i),
                                           "语言名称很长的一种语言" + std::to_string(i),
                                           "A language with a long name " + std::to_string(i)});
         table.slots["tts"] = tts;
         table.ability_slots["tts"] = "tts";
         table.loaded = true;
         app_test::edit(d.get<app::SelectionOps>()).voice_sub = 1;
         d.navigate(nav::Page::Tts);
       },
       "tts-lang", "tts-lang-picker",
       [&] { return d.get<app::SpeechOps>().state().tts_lang_picker_open; }},
      {"a conversation's history", chat, views::convo::ids_of(nav::Pane::Chat).history_id,
       views::convo::ids_of(nav::Pane::Chat).panel_id,
       [&] { return d.get<app::ConvoOps>().active_history_open(); },
       [&] {
         // The sessions the panel read on opening: one named in each script, more to load.
         auto& pane = app_test::edit(d.get<app::ConvoOps>()).convos[0];
         pane.sessions = {{7, "chat", "一次关于本地模型的很长很长的对话", 1, 2, 4},
                          {8, "chat", "Planning the trip with a rather long title", 3, 4, 6}};
         pane.sessions_total = 80;
       }},
      {"the default device",
       [&] {
         d.navigate(nav::Page::Settings);
         flush();
         drive.click_seen("settings-tab-engine");
         d.get<app::SettingsOps>().refresh_default_device();
       },
       "settings-device", "settings-device-list",
       [&] { return d.get<app::SettingsOps>().state().device_menu_open; }},
  };
  each_look(popups);
  d.get<app::ConvoOps>().set_history_open(false);
  std::ofstream(config, std::ios::trunc) << kept;
  flush();
}

TEST_F(PopupKeys, TheModelsPagesDropdownsAndRowMenu) {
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
  };
  const auto mine = [&] {
    d.navigate(nav::Page::Models);
    flush();
    if (d.get<app::ModelsOps>().state().models_discover.value_or(false))
      drive.click_seen("models-view-mine");
  };
  // The custom models: an imported one the engine lists and a fine-tuned one.
  d.get<app::ImportOps>().imported_refresh_models();
  for (int i = 0; i < 400 && d.get<app::ImportOps>().state().imported.empty(); ++i) {
    app::work_pool().waitForDone(20);
    flush();
  }
  ASSERT_FALSE(d.get<app::ImportOps>().state().imported.empty());
  {
    auto& ft = app_test::edit(d.get<app::FinetuneOps>());
    data::finetune::FtModel m;
    m.id = "ft-1";
    m.name = "一个名字非常非常长的本地微调对话模型第七版";
    m.category = "chat";
    m.path = "/tuned/ft-1.gguf";
    m.installed = true;
    ft.ft_models = {m};
  }
  const auto tab = [&](const char* id) {
    mine();
    flush();
    if (shown(id)) drive.click_seen(id);
  };
  const auto in_use = [&] { tab("mine-tab-inuse"); };
  const auto custom = [&] { tab("mine-tab-exclusive"); };
  const std::vector<Popup> popups{
      {"the discover list's installed filter", discover, "discover-installed",
       "discover-installed-panel", popup},
      {"the discover list's order", discover, "discover-sort", "discover-sort-panel", popup},
      {"a model row's menu", in_use, "more-btn-mine-chat-chatter-3b",
       "popup-more-mine-chat-chatter-3b", popup},
      {"an imported model's menu", custom, "more-btn-imp-chat-imp-old-1b",
       "popup-more-imp-chat-imp-old-1b", popup},
      {"an imported model's capability editor", custom, "more-btn-imp-chat-imp-old-1b",
       "popup-more-imp-chat-imp-old-1b", popup,
       [&] { drive.click_seen("imp-capedit-chat-imp-old-1b"); }},
      {"a fine-tuned model's menu", custom, "more-btn-my-chat-ft-1", "popup-more-my-chat-ft-1",
       popup},
  };
  each_look(popups);
}

TEST_F(PopupKeys, TheSlotListOfAModelRowsMenu) {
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
  // A model that fills the chat slot and a writing slot: its menu's set-default row unfolds one
  // row per slot. A change of language reads the catalog again, so it is put back each time.
  const auto add_duo = [&] {
    auto& c = app_test::edit(d.get<app::CatalogOps>());
    c.installed_ids.insert("duo-1");
    if (std::any_of(c.models.begin(), c.models.end(),
                    [](const data::CatalogModel& m) { return m.id == "duo-1"; }))
      return;
    data::CatalogModel duo;
    duo.id = "duo-1";
    duo.family = "duo";
    duo.category = "chat";
    duo.slots = {"chat", "write-proofread"};
    duo.ready = true;
    c.models.push_back(duo);
  };
  add_duo();
  flush();
  if (d.get<app::ModelsOps>().state().models_discover.value_or(false))
    drive.click_seen("models-view-mine");
  drive.click_seen("mine-tab-downloaded");
  // The row's page, found again after each change of size and language.
  const auto to_row = [&] {
    // Whatever the language change asked of the engine has come back.
    for (int i = 0; i < 400 && app::work_pool().activeThreadCount() > 0; ++i) {
      app::work_pool().waitForDone(20);
      flush();
    }
    add_duo();
    flush();
    for (int i = 0; i < 5 && !shown("more-btn-mine-chat-duo-1") && shown("mine-page-prev"); ++i)
      drive.click_seen("mine-page-prev");
    for (int i = 0; i < 5 && !shown("more-btn-mine-chat-duo-1") && shown("mine-page-next"); ++i)
      drive.click_seen("mine-page-next");
  };
  const auto popup = [&] { return d.get<app::ModelsOps>().state().model_popup.has_value(); };
  const std::vector<Popup> popups{
      {"a model row's menu with its slot list unfolded",
       to_row,
       "more-btn-mine-chat-duo-1",
       "popup-more-mine-chat-duo-1",
       popup,
       [&] {
         drive.click_seen("mdl-setdefault-chat-duo-1");
         flush();
         EXPECT_TRUE(shown("mdl-setdefault-chat-duo-1-write-proofread"));
       },
       {"mdl-setdefault-chat-duo-1", "mdl-setdefault-chat-duo-1-chat",
        "mdl-setdefault-chat-duo-1-write-proofread"}},
  };
  // The smallest window in one language, a large one in the other: the list's rows are made
  // as it unfolds, and keep their reading order at either size.
  d.get<app::SettingsOps>().set_language("zh");
  sweep(popups.front(), "800x500 zh");
  w.resize(2560, 1440);
  d.get<app::SettingsOps>().set_language("en");
  sweep(popups.front(), "2560x1440 en");
  w.resize(800, 500);
  flush();
}

}  // namespace

}  // namespace popup_keys_test
