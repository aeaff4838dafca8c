// The engine defaults on a Desktop: a failing read retries after a delay that doubles up to five
// minutes, and the table stays unloaded.
#include <gtest/gtest.h>

#include <optional>

#include "app/defaults/ops.h"
#include "desktop_fixture.h"
#include "serve/runners.h"

namespace defaults_test {

namespace {

using namespace vestral_desktop;
using app_test::edit;
using DesktopState = app_test::DesktopFixture;

TEST_F(DesktopState, EngineDefaultsRetryDelayDoublesUpToFiveMinutes) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "abilities");
  const auto& defaults = d->get<app::DefaultsOps>().state();
  for (int expected : {60, 120, 240, 300, 300}) {
    d->get<app::DefaultsOps>().refresh();
    ASSERT_TRUE(app_test::wait_until([&] { return !defaults.inflight; }));
    EXPECT_EQ(defaults.retry_delay.count(), expected);
  }
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
  EXPECT_FALSE(defaults.table.loaded);
}

}  // namespace

}  // namespace defaults_test
