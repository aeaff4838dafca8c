// The window size memory: a burst of resizes writes the last size once after the debounce, and a
// return within it writes nothing.
#include <gtest/gtest.h>

#include <QTest>

#include "app/core/desktop.h"
#include "app/window_size/ops.h"
#include "app_env.h"
#include "prefs/config.h"

namespace window_size_test {

namespace {

using namespace vestral_desktop;
using app::Desktop;

config::Loaded fresh() { return config::Loaded{config::DesktopPrefs{}, config::Source::Absent}; }

TEST(WindowSizeMemory, ABurstWritesTheLastSizeOnceAfterTheDebounce) {
  config::save(config::DesktopPrefs{});
  Desktop d(fresh(), false);
  d.get<app::WindowSizeOps>().on_resized(1000.4, 700.2);
  d.get<app::WindowSizeOps>().on_resized(1100.6, 720.5);
  d.get<app::WindowSizeOps>().on_resized(1200.5, 750.4);
  QTest::qWait(200);
  EXPECT_EQ(config::load().window_size, std::nullopt) << "nothing before 600 ms have passed";
  ASSERT_TRUE(app_test::wait_until([] { return config::load().window_size.has_value(); }));
  EXPECT_EQ(config::load().window_size, (std::pair{1201.f, 750.f}));
  EXPECT_EQ(d.get<app::WindowSizeOps>().state().saved, (std::pair{1201.f, 750.f}));
  // Away and back within the debounce: nothing new is written.
  config::save(config::DesktopPrefs{});
  d.get<app::WindowSizeOps>().on_resized(1300, 800);
  d.get<app::WindowSizeOps>().on_resized(1201, 750);
  EXPECT_FALSE(d.get<app::WindowSizeOps>().write_pending()) << "the return called the write off";
  app_test::settle();
  EXPECT_EQ(config::load().window_size, std::nullopt);
}

}  // namespace

}  // namespace window_size_test
