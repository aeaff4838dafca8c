// The keyboard focus ring must be seen wherever it lands: Tab goes round every page in both
// themes, as a keyboard user does, and each ring it shows is sampled against the pixels just
// inside and just outside it; a ring that stands under 3 : 1 against both fails. The
// call-to-action buttons wear a ring of their own, 2 px of the ink colour.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "app/convo/ops.h"
#include "app/cuda/ops.h"
#include "app/import/ops.h"
#include "app/settings/ops.h"
#include "looks_probe.h"
#include "nav/page.h"
#include "reach_probe.h"
#include "state_access.h"
#include "ui/theme.h"
#include "views/frame.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;

struct FocusRings : views_test::WindowTest {
  FocusRings() : WindowTest("focus-rings") {}

  void SetUp() override {
    show_window(1280, 800);
    QApplication::setActiveWindow(&w);
    // The engine page offers the accelerated backend: its download is a call-to-action.
    d.get<app::CudaOps>().set_offer("cuda-12");
    drive.flush();
  }
  void TearDown() override {
    d.get<app::SettingsOps>().set_theme("light");
    drive.flush();
  }
  void theme(bool light) {
    d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
    drive.flush();
  }

  // Tabs from the current focus until the focus comes round again, checking each ring shown on
  // the way (a control that paints its own ring is checked at each of its parts). Text inputs
  // show a caret instead.
  void check_rings(const std::string& where) {
    SCOPED_TRACE(where);
    QApplication::setActiveWindow(&w);
    std::vector<QWidget*> entered;
    for (int i = 0; i < 800; ++i) {
      QWidget* at = QApplication::focusWidget();
      QTest::keyClick(at ? at : &w, Qt::Key_Tab);
      QApplication::processEvents();
      QWidget* now = QApplication::focusWidget();
      ASSERT_NE(now, nullptr) << "Tab left no focus";
      if (now != at) {
        if (std::find(entered.begin(), entered.end(), now) != entered.end()) break;
        entered.push_back(now);
      }
      if (reach_probe::text_input(now)) continue;
      const auto check = looks_probe::ring_look(now);
      if (!check) continue;  // the reach test fails a stop without a ring
      const std::string id = where + ": " + reach_probe::id_of(now);
      // Where the control itself is in sight, so is all of its ring.
      if (looks_probe::in_sight(now).size() == now->size())
        for (const std::string& side : check->cut)
          ADD_FAILURE() << id << ": its ring is cut off on its " << side << " side";
      if (check->worst) {
        EXPECT_TRUE(check->worst->seen()) << id << ": " << looks_probe::describe(*check->worst);
      }
    }
  }
};

// The pages a user reaches, each with every settings tab, in both themes.
TEST_F(FocusRings, EveryRingOnEveryPageStandsOutFromWhatSurroundsIt) {
  const char* tabs[] = {"settings-tab-general", "settings-tab-engine", "settings-tab-storage",
                        "settings-tab-about"};
  for (bool light : {true, false}) {
    theme(light);
    const std::string look = light ? "-light" : "-dark";
    for (const nav::PageRow& row : nav::pages()) {
      d.navigate(row.page);
      drive.flush();
      check_rings(std::string(row.element_id) + look);
    }
    d.navigate(nav::Page::Settings);
    drive.flush();
    for (const char* tab : tabs) {
      drive.click(tab);
      check_rings(tab + look);
    }
  }
}

// Pages holding what an empty client does not show: an answer in the chat with its thinking,
// citations and copy controls; the history panel; the import dialog's rows, one checked.
TEST_F(FocusRings, RingsOnAnswersPanelsAndDialogsStandOut) {
  struct State {
    const char* name;
    std::function<void()> set_up;
  };
  const State states[] = {
      {"chat-answer",
       [&] {
         auto& pane = app_test::edit(d.get<app::ConvoOps>()).convos[size_t(nav::Pane::Chat)];
         pane.messages = {{true, "What do the notes say? 笔记里写了什么？"},
                          {false,
                           "<think>\nLooking at both notes.</think>\n\nAlpha holds **one** [1] "
                           "and beta holds two [2]."}};
         pane.cites[1] = {{{1, "/docs/a/alpha.md", "alpha text"},
                           {2, "/docs/b/一份很长的报告.pdf", "beta text"}},
                          2,
                          std::nullopt};
         d.navigate(nav::Page::Chat);
       }},
      {"chat-history",
       [&] {
         d.navigate(nav::Page::Chat);
         d.get<app::ConvoOps>().set_history_open(true);
       }},
      {"import-dialog",
       [&] {
         auto& imp = d.get<app::ImportOps>();
         imp.open();
         serve::finetune::ImportCandidate a;
         a.source = "ollama";
         a.displayName = "Double 7B Instruct with a rather long name 很长的模型名字";
         a.quant = "Q4_K_M";
         a.ggufPath = "/m/a.gguf";
         a.sizeBytes = 4'200'000'000;
         serve::finetune::ImportCandidate b = a;
         b.displayName = "Double 13B";
         b.ggufPath = "/m/b.gguf";
         app_test::edit(imp).candidates = {a, b};
         app_test::edit(imp).selected.insert("/m/a.gguf");
       }},
  };
  for (const State& s : states) {
    s.set_up();
    drive.flush();
    for (bool light : {true, false}) {
      theme(light);
      check_rings(std::string(s.name) + (light ? "-light" : "-dark"));
    }
  }
}

// A call-to-action button's ring is 2 px of the ink colour over its edge, whatever ring the
// style gave the button before it became one.
TEST_F(FocusRings, TheCallToActionRingIsTwoPixelsOfInk) {
  d.navigate(nav::Page::Engine);
  drive.flush();
  for (bool light : {true, false}) {
    theme(light);
    QWidget* cta = drive.find("cuda-dl");
    ASSERT_NE(cta, nullptr);
    // Reached with Tab, as a keyboard user reaches it.
    for (int i = 0; i < 400 && QApplication::focusWidget() != cta; ++i) {
      QWidget* at = QApplication::focusWidget();
      QTest::keyClick(at ? at : &w, Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), cta);
    const QRect box(cta->mapTo(&w, QPoint(0, 0)), cta->size());
    const QImage img = w.grab(box).toImage().convertToFormat(QImage::Format_RGB32);
    const QColor ink = theme::INK.pick();
    const int mid_x = img.width() / 2, mid_y = img.height() / 2;
    // Depth into the ring from each edge, at the middle of each side.
    const auto at_depth = [&](const char* side, int depth) {
      const std::string s = side;
      if (s == "top") return img.pixelColor(mid_x, depth);
      if (s == "bottom") return img.pixelColor(mid_x, img.height() - 1 - depth);
      if (s == "left") return img.pixelColor(depth, mid_y);
      return img.pixelColor(img.width() - 1 - depth, mid_y);
    };
    for (const char* side : {"top", "bottom", "left", "right"}) {
      for (int depth : {0, 1})
        EXPECT_EQ(at_depth(side, depth).name(), ink.name())
            << (light ? "light " : "dark ") << side << " at depth " << depth;
      EXPECT_NE(at_depth(side, 2).name(), ink.name())
          << (light ? "light " : "dark ") << side << ": the ring is wider than 2 px";
    }
  }
}

}  // namespace
