// The engine defaults on a Desktop: a failing read retries after a delay that doubles up to five
// minutes, and the table stays unloaded.
#include <gtest/gtest.h>

#include <optional>

#include "app/catalog/ops.h"
#include "app/defaults/ops.h"
#include "app/selection/ops.h"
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

size_t abilities_queries() {
  size_t n = 0;
  for (const auto& call : app_test::double_calls()) n += call == "--json abilities";
  return n;
}

// Requests made while a query runs are served by one query that starts after it; a failure once
// the defaults have loaded keeps them (only the components and the download marker go) and
// schedules no retry; a result that arrives while the legacy overrides are being written into the
// engine is dropped, whatever it holds.
TEST_F(DesktopState, EngineDefaultsFoldRequestsKeepLoadedDefaultsAndWaitForAMigration) {
  auto& ops = d->get<app::DefaultsOps>();
  const auto& defaults = ops.state();
  const auto settled = [&] {
    ASSERT_TRUE(app_test::wait_until([&] { return !defaults.inflight; }));
    app_test::settle();
  };

  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_MS", "300");
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_ON", "abilities");
  app_test::clear_double_log();
  for (int i = 0; i < 4; ++i) ops.refresh();
  settled();
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_MS", std::nullopt);
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_ON", std::nullopt);
  EXPECT_EQ(abilities_queries(), 2u) << "three requests during the first query: one more";
  ASSERT_TRUE(defaults.table.loaded);
  EXPECT_EQ(defaults.retry_delay.count(), 30);

  // The same answer again changes nothing the page draws: no render is asked for.
  const uint64_t drawn = ops.revision();
  ops.refresh();
  settled();
  EXPECT_EQ(ops.revision(), drawn) << "an answer equal to the defaults held asked for a render";

  const auto loaded = defaults.table;
  edit(ops).table.components = std::vector<std::string>{"llama"};
  edit(d->get<app::CatalogOps>()).download_marker = std::pair{std::string("m"), uint64_t{1}};
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "abilities");
  ops.refresh();
  settled();
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
  auto kept = loaded;
  kept.components.reset();
  EXPECT_TRUE(defaults.table == kept) << "a failure keeps the loaded maps, and no components";
  EXPECT_FALSE(d->get<app::CatalogOps>().state().download_marker);
  EXPECT_EQ(defaults.retry_delay.count(), 30) << "no retry once the defaults have loaded";

  auto held = loaded;
  held.slots.clear();
  edit(ops).table = held;
  edit(d->get<app::SelectionOps>()).migration_running = true;
  ops.refresh();
  settled();
  EXPECT_TRUE(defaults.table == held) << "applied while a migration writes the engine's defaults";
  EXPECT_FALSE(defaults.inflight);
  edit(d->get<app::SelectionOps>()).migration_running = false;
  ops.refresh();
  settled();
  EXPECT_TRUE(defaults.table == loaded);
}

}  // namespace

}  // namespace defaults_test
