// Every page and every dialog driven through the window with the keyboard and the pointer: a focus
// ring shows only after a key was pressed (Tab brings one, any click of the pointer, on empty
// page, on the sidebar or on a control, puts every ring in the window away, and Tab brings one
// back); and Tab walks the stops in the reading order, Shift-Tab the same stops back, each stop
// in sight as it holds the focus, the same stops in both languages, at the smallest window and
// a roomy one.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QBoxLayout>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/bench/ops.h"
#include "app/catalog/ops.h"
#include "app/convo/ops.h"
#include "app/import/ops.h"
#include "app/model_params/ops.h"
#include "app/notice/ops.h"
#include "app/selfcheck/ops.h"
#include "app/settings/ops.h"
#include "app/translate/ops.h"
#include "looks_probe.h"
#include "nav/page.h"
#include "reach_probe.h"
#include "serve/notice.h"
#include "state_access.h"
#include "ui/paint.h"
#include "ui/sidebar.h"
#include "views/frame.h"
#include "window_driver.h"

namespace input_sweep_test {

namespace {

using namespace vestral_desktop;

// The dialogs the pages open, each opened and closed as its page does.
struct Modal {
  const char* id;
  std::function<void(app::Desktop&)> open, close;
};

app::NoticePrompt notice_prompt() {
  notice::NoticeText n;
  n.version = "1";
  n.title = "Before you download 下载之前";
  n.items = {{"Personal use 个人使用", "Not for commercial use. 不得用于商业用途。"},
             {"No warranty", ""}};
  app::NoticePrompt p;
  p.model = "m";
  p.notice = n;
  return p;
}

app::SelfCheckState self_check() {
  app::SelfCheckState s;
  s.model = "flagship-400b";
  s.builtin_free_bytes = 250'000'000'000;
  s.model_size_bytes = 180'000'000'000;
  s.checks = {{"memory", "64 GB needed, 128 GB here", true, false, false},
              {"volume_space", "Needs 180 GB, 90 GB free", false, false, false}};
  s.volumes = {serve::jobs::VolumeChoice::internal(),
               {"vol-a", "Backup SSD 备份盘", "online", "/media/backup", true}};
  s.selected = "internal";
  s.all_ok = true;
  return s;
}

const std::vector<Modal>& modals() {
  static const std::vector<Modal> all{
      {"modal-notice", [](app::Desktop& d) { d.get<app::NoticeOps>().open(notice_prompt()); },
       [](app::Desktop& d) { d.get<app::NoticeOps>().cancel(); }},
      {"modal-import",
       [](app::Desktop& d) {
         auto& imp = d.get<app::ImportOps>();
         imp.open();
         // Two models found elsewhere, one named in each script at length, one of them chosen.
         serve::finetune::ImportCandidate a;
         a.source = "ollama";
         a.displayName = "Double 7B Instruct with a rather long name 很长的模型名字";
         a.quant = "Q4_K_M";
         a.ggufPath = "/m/a.gguf";
         a.sizeBytes = 4'200'000'000;
         serve::finetune::ImportCandidate b = a;
         b.displayName = "一个名字很长很长的本地模型 13B";
         b.ggufPath = "/m/b.gguf";
         app_test::edit(imp).candidates = {a, b};
         app_test::edit(imp).selected.insert("/m/a.gguf");
       },
       [](app::Desktop& d) { d.get<app::ImportOps>().close(); }},
      {"modal-selfcheck",
       [](app::Desktop& d) { app_test::edit(d.get<app::SelfCheckOps>()) = self_check(); },
       [](app::Desktop& d) { d.get<app::SelfCheckOps>().close(); }},
      {"modal-bench", [](app::Desktop& d) { d.get<app::BenchOps>().open("chatter-3b"); },
       [](app::Desktop& d) { d.get<app::BenchOps>().close(); }},
      {"modal-params",
       [](app::Desktop& d) {
         d.get<app::ModelParamsOps>().open("chatter-3b", "Chatter 3B", "chat");
       },
       [](app::Desktop& d) { d.get<app::ModelParamsOps>().close(); }},
  };
  return all;
}

// The popups the pages open over themselves, each with the page it opens on and its own id.
struct Popup {
  nav::Page page;
  const char* id;
  std::function<void(app::Desktop&, bool open)> set;
};

const std::vector<Popup>& popups() {
  static const std::vector<Popup> all{
      {nav::Page::Translate, "lang-picker-tgt",
       [](app::Desktop& d, bool open) {
         // The picker lists the languages of a translation model that has a list of them.
         static app::CatalogState kept;
         auto& catalog = app_test::edit(d.get<app::CatalogOps>());
         if (open) {
           kept = catalog;
           // The model the page translates with, whichever the engine's defaults name.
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
           catalog.models = {m};
           catalog.installed_ids = {id};
         } else {
           catalog = kept;
         }
         d.get<app::TranslateOps>().open_picker(open ? app::TranslatePicker::Target
                                                     : app::TranslatePicker::None);
       }},
      {nav::Page::Chat, "convo-history-panel",
       [](app::Desktop& d, bool open) {
         d.get<app::ConvoOps>().set_history_open(open);
         if (!open) return;
         // Two sessions of the user's, one named in each script, and more of them to load.
         auto& pane = app_test::edit(d.get<app::ConvoOps>()).convos[size_t(nav::Pane::Chat)];
         pane.sessions = {{7, "chat", "一次关于本地模型的很长很长的对话", 1, 2, 4},
                          {8, "chat", "Planning the trip with a rather long title", 3, 4, 6}};
         pane.sessions_total = 80;
       }},
  };
  return all;
}

struct InputSweep : views_test::WindowTest {
  InputSweep() : WindowTest("input-sweep") {}

  void SetUp() override {
    show_window(1280, 860);
    QApplication::setActiveWindow(&w);
    flush();
  }
  void TearDown() override {
    d.get<app::SettingsOps>().set_language("zh");
    flush();
  }
  // Opens each page of the page table in turn, then each tab of the settings page with a click on
  // it, and hands `at` the name of what is shown.
  void each_place(const std::function<void(const std::string&)>& at) {
    for (const nav::PageRow& row : nav::pages()) {
      d.navigate(row.page);
      flush();
      at(std::string(row.element_id));
    }
    d.navigate(nav::Page::Settings);
    flush();
    for (const char* tab : {"settings-tab-general", "settings-tab-engine", "settings-tab-storage",
                            "settings-tab-about"}) {
      drive.click_seen(QString::fromLatin1(tab));
      at(tab);
    }
    // A conversation with an answer: its thinking, its citations and its copy controls.
    auto& pane = app_test::edit(d.get<app::ConvoOps>()).convos[size_t(nav::Pane::Chat)];
    pane.messages = {{true, "What do the notes say? 笔记里写了什么？"},
                     {false,
                      "<think>\nLooking at both notes.</think>\n\nAlpha holds **one** [1] and "
                      "beta holds two [2]."}};
    pane.cites[1] = {
        {{1, "/docs/a/alpha.md", "alpha text"}, {2, "/docs/b/一份很长的报告.pdf", "beta text"}},
        2,
        std::nullopt};
    d.navigate(nav::Page::Chat);
    flush();
    at("chat-answer");
    pane.messages.clear();
    pane.cites.clear();
    flush();
  }
  // The kit's sidebar has no meta-object of its own: a cast finds it.
  const QWidget* sidebar() {
    for (QWidget* x : w.findChildren<QWidget*>())
      if (dynamic_cast<sidebar::Sidebar*>(x)) return x;
    return nullptr;
  }

  // The control whose ring shows now, if any: the kit's ring over or beside it, or the ring that a
  // painted list draws round its focused part.
  QWidget* ring_shown() {
    if (QWidget* x = looks_probe::ringed(&w)) return x;
    QWidget* f = QApplication::focusWidget();
    if (f && f->property(ui::access::OWN_RING).toBool() && looks_probe::ring_place(f)) return f;
    return nullptr;
  }
  // Tabs until a ring shows; the stop that shows it.
  QWidget* tab_to_ring() {
    for (int i = 0; i < 60; ++i) {
      QWidget* at = QApplication::focusWidget();
      QTest::keyClick(at ? at : &w, Qt::Key_Tab);
      QApplication::processEvents();
      if (QWidget* x = ring_shown()) return x;
    }
    return nullptr;
  }
  // A point of `part` (in the window) where the window shows nothing a pointer works: no control
  // there, nor in what holds it.
  std::optional<QPoint> empty_spot(const QWidget* part) {
    const QRect r(part->mapTo(&w, QPoint(0, 0)), part->size());
    for (int y = r.top() + 4; y < r.bottom(); y += 12)
      for (int x = r.left() + 4; x < r.right(); x += 12) {
        QWidget* top = w.childAt(QPoint(x, y));
        if (!top || !part->isAncestorOf(top)) continue;
        bool works = false;
        for (QWidget* p = top; p && p != part && !works; p = p->parentWidget())
          works = reach_probe::pointer_control(p) || p->focusPolicy() != Qt::NoFocus ||
                  p->property(ui::access::OWN_RING).toBool();
        if (!works) return QPoint(x, y);
      }
    return std::nullopt;
  }
  // Presses and releases the pointer at `at` on whatever the window shows topmost there.
  void click_at(QPoint at) {
    QWidget* top = w.childAt(at);
    ASSERT_NE(top, nullptr);
    QTest::mouseClick(top, Qt::LeftButton, {}, top->mapFrom(&w, at));
    QApplication::processEvents();
  }
  // A shown text input the page holds, if any: a click on it takes the focus and moves nothing.
  QWidget* text_input_in(QWidget* root) {
    for (QWidget* x : root->findChildren<QWidget*>())
      if (x->isVisible() && x->isEnabled() && reach_probe::text_input(x) &&
          !x->visibleRegion().isEmpty())
        return x;
    return nullptr;
  }

  // Tabs until `target` holds the focus and shows its ring.
  bool tab_to(QWidget* target) {
    for (int i = 0; i < 400; ++i) {
      if (QApplication::focusWidget() == target && ring_shown() == target) return true;
      QWidget* at = QApplication::focusWidget();
      QTest::keyClick(at ? at : &w, Qt::Key_Tab);
      QApplication::processEvents();
    }
    return false;
  }
  // The first stop in `part` at which Tab shows a ring.
  QWidget* first_ringed_in(const QWidget* part) {
    for (int i = 0; i < 400; ++i) {
      QWidget* at = QApplication::focusWidget();
      QTest::keyClick(at ? at : &w, Qt::Key_Tab);
      QApplication::processEvents();
      QWidget* x = ring_shown();
      if (x && part->isAncestorOf(x)) return x;
    }
    return nullptr;
  }

  // For a stop of the page (or dialog), one of the sidebar's, and each painted list that draws its
  // own ring: Tab brings its ring; each kind of click puts every ring in the window away; Tab
  // brings the ring back.
  void check_rings(const std::string& where, QWidget* root) {
    SCOPED_TRACE(where);
    std::vector<QWidget*> targets;
    QWidget* first = first_ringed_in(root);
    ASSERT_NE(first, nullptr) << "Tab brings no ring in the page";
    targets.push_back(first);
    // Over a popup or a dialog the clicks stay inside it: one beside it would close it.
    const bool page = root == w.content();
    if (page) {
      QWidget* entry = first_ringed_in(sidebar());
      ASSERT_NE(entry, nullptr) << "Tab brings no ring in the sidebar";
      targets.push_back(entry);
    }
    for (QWidget* x : root->findChildren<QWidget*>())
      if (x->isVisible() && x->isEnabled() && x->property(ui::access::OWN_RING).toBool() &&
          (x->focusPolicy() & Qt::TabFocus))
        targets.push_back(x);
    struct Click {
      const char* name;
      std::function<std::optional<QPoint>(QWidget* ringed)> at;
    };
    const Click clicks[] = {
        {"on the control that shows the ring",
         [&](QWidget* x) -> std::optional<QPoint> {
           // Only a control whose click opens or runs nothing: a painted list, between its rows.
           if (!x->property(ui::access::OWN_RING).toBool()) return std::nullopt;
           return x->mapTo(&w, QPoint(x->width() - 2, x->height() - 2));
         }},
        {"on empty page", [&](QWidget*) { return empty_spot(root); }},
        {"on the sidebar",
         [&](QWidget*) -> std::optional<QPoint> {
           // Under an open dialog the sidebar lies under its layer, which takes the click.
           if (!page) return std::nullopt;
           return empty_spot(sidebar());
         }},
        {"on the sidebar's entry of the page shown",
         [&](QWidget*) -> std::optional<QPoint> {
           if (!page) return std::nullopt;
           for (QWidget* x : sidebar()->findChildren<QWidget*>()) {
             QAccessibleInterface* a = QAccessible::queryAccessibleInterface(x);
             if (x->isVisible() && a && a->role() == QAccessible::PageTab && a->state().selected)
               return x->mapTo(&w, x->visibleRegion().boundingRect().center());
           }
           return std::nullopt;
         }},
        {"on a text input",
         [&](QWidget*) -> std::optional<QPoint> {
           QWidget* in = text_input_in(root);
           if (!in) return std::nullopt;
           return in->mapTo(&w, in->visibleRegion().boundingRect().center());
         }},
    };
    for (QWidget* target : targets) {
      SCOPED_TRACE(reach_probe::id_of(target));
      for (const Click& c : clicks) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(tab_to(target)) << "Tab brings no ring to " << reach_probe::id_of(target);
        const std::optional<QPoint> at = c.at(target);
        if (!at) continue;
        const nav::Page before = d.page();
        click_at(*at);
        if (QWidget* still = ring_shown())
          ADD_FAILURE() << reach_probe::id_of(still) << " still shows its ring after a click at "
                        << at->x() << "," << at->y();
        // The entry of a sub-page leads to its group's own page: back to the page walked.
        if (d.page() != before) {
          d.navigate(before);
          flush();
        }
      }
      EXPECT_TRUE(tab_to(target)) << "Tab brings no ring back";
    }
  }
};

// Every page of the page table and every settings tab, every popup and every dialog over a page,
// in one window.
TEST_F(InputSweep, ARingShowsOnlyAfterTheKeyboardOnEveryPageAndDialog) {
  each_place([&](const std::string& place) { check_rings(place, w.content()); });
  for (const Popup& p : popups()) {
    d.navigate(p.page);
    flush();
    p.set(d, true);
    flush();
    QWidget* popup = drive.find(QString::fromLatin1(p.id));
    ASSERT_NE(popup, nullptr) << p.id;
    check_rings(p.id, popup);
    p.set(d, false);
    flush();
  }
  d.navigate(nav::Page::Models);
  flush();
  for (const Modal& m : modals()) {
    m.open(d);
    flush();
    QWidget* dialog = drive.find(QString::fromLatin1(m.id));
    ASSERT_NE(dialog, nullptr) << m.id;
    check_rings(m.id, dialog);
    m.close(d);
    flush();
  }
}

// Tab and Shift-Tab over every page and every dialog, at the smallest window and a roomy one, in
// both languages: the reading order, the same stops back, each in sight, and the same stops
// whatever the language.
TEST_F(InputSweep, TabFollowsTheReadingOrderOnEveryPageAndDialogAtBothSizesInBothLanguages) {
  const std::vector<QSize> sizes{{800, 500}, {1280, 860}};
  // The stops of each page at each size, in Chinese, to hold the English ones against.
  std::map<std::string, std::vector<std::string>> zh_stops;
  const auto names = [](const std::vector<QWidget*>& stops) {
    std::vector<std::string> out;
    for (const QWidget* s : stops) out.push_back(reach_probe::id_of(s));
    return out;
  };
  const auto walk = [&](const std::string& key, bool en, const QWidget* side) {
    const std::vector<std::string> got =
        names(reach_probe::check_reading_order(&w, key + (en ? "-en" : "-zh"), side));
    if (!en)
      zh_stops[key] = got;
    else
      EXPECT_EQ(got, zh_stops[key]) << key << ": Tab goes through other stops in English";
  };
  const auto language = [&](bool en) {
    d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
    flush();
  };
  for (const QSize size : sizes) {
    w.resize(size);
    flush();
    const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
    each_place([&](const std::string& place) {
      // One language after the other on the same page, so that nothing but the words changes.
      for (bool en : {false, true}) {
        language(en);
        // From the first entry of the sidebar, as a user coming to the window starts.
        QWidget* first = drive.find(QStringLiteral("nav.engine"));
        ASSERT_NE(first, nullptr);
        first->setFocus(Qt::OtherFocusReason);
        walk(place + " at " + at, en, sidebar());
      }
    });
    d.navigate(nav::Page::Models);
    flush();
    for (const Modal& m : modals()) {
      m.open(d);
      flush();
      ASSERT_TRUE(drive.shown(QString::fromLatin1(m.id))) << m.id;
      for (bool en : {false, true}) {
        language(en);
        // From the dialog's layer itself: Tab goes to the dialog's first stop.
        QWidget* layer = looks_probe::open_overlay(&w);
        ASSERT_NE(layer, nullptr) << m.id;
        layer->setFocus(Qt::OtherFocusReason);
        walk(std::string(m.id) + " at " + at, en, nullptr);
      }
      m.close(d);
      flush();
    }
  }
  language(false);
}

// The reading-order check itself, over a plain window: a row whose stops Tab takes right to left,
// or a column whose stops it takes bottom to top, is reported; the same stops in their order are
// not, nor two panels side by side read one after the other.
TEST(ReadingOrder, ReportsStopsTakenAgainstTheReadingOrder) {
  struct Case {
    const char* name;
    QBoxLayout::Direction direction;
    bool two_panels;
    bool reversed;
  };
  const Case cases[] = {
      {"a row in its order", QBoxLayout::LeftToRight, false, false},
      {"a row taken right to left", QBoxLayout::LeftToRight, false, true},
      {"a column in its order", QBoxLayout::TopToBottom, false, false},
      {"a column taken bottom to top", QBoxLayout::TopToBottom, false, true},
      {"two columns side by side, the left one first", QBoxLayout::TopToBottom, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    auto* outer = new QHBoxLayout(&window);
    std::vector<QPushButton*> stops;
    for (int panel = 0; panel < (c.two_panels ? 2 : 1); ++panel) {
      auto* box = new QBoxLayout(c.direction);
      outer->addLayout(box);
      for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(QStringLiteral("Stop %1").arg(stops.size()));
        b->setObjectName(QStringLiteral("stop-%1").arg(stops.size()));
        b->setFocusPolicy(Qt::StrongFocus);
        box->addWidget(b);
        stops.push_back(b);
      }
    }
    if (c.reversed)
      for (size_t i = stops.size() - 1; i > 0; --i) QWidget::setTabOrder(stops[i], stops[i - 1]);
    window.resize(480, 320);
    window.show();
    QApplication::setActiveWindow(&window);
    QCoreApplication::processEvents();
    // From the stop Tab takes last, so that the walk starts at the first.
    (c.reversed ? stops.front() : stops.back())->setFocus(Qt::OtherFocusReason);
    ::testing::TestPartResultArray said;
    {
      ::testing::ScopedFakeTestPartResultReporter catcher(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &said);
      reach_probe::check_reading_order(&window, c.name, nullptr);
    }
    bool reported = false;
    for (int i = 0; i < said.size(); ++i) {
      const std::string message = said.GetTestPartResult(i).message();
      reported |= message.find("goes right to left") != std::string::npos ||
                  message.find("goes back up") != std::string::npos;
    }
    EXPECT_EQ(reported, c.reversed);
  }
}

}  // namespace

}  // namespace input_sweep_test
