// The models page's pagers under a real pointer: the wheel scrolls the list down, a click on the
// pager turns the page, and the page shows from its top, its title in sight, whatever the click
// did to the keyboard focus.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/models/ops.h"
#include "app/settings/ops.h"
#include "prefs/config.h"
#include "real_pointer.h"
#include "serve/runners.h"
#include "test_paths.h"
#include "views/frame.h"
#include "views/window_driver.h"

namespace {

using namespace vestral_desktop;

struct ModelsPagerPointer : ::testing::Test {
  ModelsPagerPointer() { serve::engine::set_env_var("ORVALIS_DOUBLE_DISCOVER_FAMILIES", "50"); }
  ~ModelsPagerPointer() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_DISCOVER_FAMILIES", std::nullopt);
  }

  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  views::MainWindow w{d};
  views_test::WindowDriver drive{d, w, "pointer"};
  real_pointer::Pointer pointer;

  void SetUp() override {
    if (std::getenv("ORVALIS_POINTER_TESTS_SKIP")) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(pointer.ready()) << "the X test extension is not there";
    w.resize(1280, 900);
    w.move(0, 0);
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    d.get<app::SettingsOps>().set_language("en");
    d.navigate(nav::Page::Models);
  }
  bool wait(const std::function<bool()>& done, int ms = 8000) {
    for (int waited = 0; waited < ms; waited += 20) {
      drive.flush();
      if (done()) return true;
      QTest::qWait(20);
    }
    return done();
  }
  QScrollArea* content() { return w.findChild<QScrollArea*>(QStringLiteral("content")); }
  int scrolled() { return content()->verticalScrollBar()->value(); }
  // Turns the wheel over the list until the page is `px` down, or it stops moving.
  void wheel_down_to(int px) {
    pointer.move_to(content()->viewport(), content()->viewport()->rect().center());
    for (int i = 0; i < 12 && scrolled() < px; ++i) {
      const int before = scrolled();
      pointer.wheel(true);
      if (!wait([&] { return scrolled() != before; }, 1000)) break;
    }
  }
  // Clicks the control with the pointer: moved onto its centre, pressed and released there.
  void click(const QString& id) {
    QWidget* x = drive.find(id);
    ASSERT_NE(x, nullptr) << id.toStdString();
    ASSERT_FALSE(x->visibleRegion().isEmpty()) << id.toStdString() << " is out of sight";
    pointer.move_to(x, x->rect().center());
    pointer.click();
  }
  // A picture of the window as the pointer left it (the looks probe of the other page tests
  // moves a pointer of its own, which the real one here would contradict).
  void save(const std::string& name) {
    const auto out = std::filesystem::path(test_paths::OUTPUT_DIR) / "pointer";
    std::filesystem::create_directories(out);
    EXPECT_TRUE(w.grab().save(QString::fromStdString((out / (name + ".png")).string())));
  }
  // The page shows from its top: not scrolled, and the page's first control in sight.
  void expect_at_top(const QString& first) {
    drive.flush();
    EXPECT_EQ(scrolled(), 0);
    QWidget* x = drive.find(first);
    ASSERT_NE(x, nullptr);
    EXPECT_FALSE(x->visibleRegion().isEmpty()) << first.toStdString() << " is out of sight";
  }
};

TEST_F(ModelsPagerPointer, EachPagerTurnsThePageAndShowsItFromTheTop) {
  const auto& disc = [&]() -> const app::DiscoverState& {
    return d.get<app::CatalogOps>().state().discover;
  };
  ASSERT_TRUE(wait([&] { return drive.shown("models-view-discover"); }));
  click("models-view-discover");
  ASSERT_TRUE(wait([&] { return disc().loaded && drive.shown("discover-page-next"); }));
  // A family unfolded after the list was drawn: its rows' controls come after the pager's in the
  // window's focus order.
  ASSERT_TRUE(wait([&] { return drive.shown("more-exp-Fam0:1b-q8_0"); }));
  click("more-exp-Fam0:1b-q8_0");
  ASSERT_TRUE(wait([&] { return drive.shown("dl-sub-chat-Fam0-1b-q3_k_m"); }));

  struct Turn {
    const char* button;
    uint64_t page;
  };
  for (const Turn& turn : {Turn{"discover-page-next", 1}, Turn{"discover-page-num-2", 2},
                           Turn{"discover-page-prev", 1}}) {
    SCOPED_TRACE(turn.button);
    wheel_down_to(400);
    ASSERT_GT(scrolled(), 100) << "the wheel scrolls the list";
    click(turn.button);
    ASSERT_TRUE(wait([&] { return disc().page == turn.page; }));
    expect_at_top("models-view-discover");
    QWidget* focus = QApplication::focusWidget();
    EXPECT_EQ(focus ? focus->objectName() : QString(), QString::fromUtf8(turn.button))
        << "the focus stays on the pager's button of the same name";
    if (turn.page == 1) save("discover-turned");
  }
}

}  // namespace
