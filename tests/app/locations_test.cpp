// The locations against the engine double: the export folder read, changed and reset, a repeated
// reading that changes nothing, and a refused reset with its line.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/locations/ops.h"
#include "settings_fixture.h"
#include "state_access.h"

namespace locations_test {

namespace {

using namespace vestral_desktop;
using namespace settings_fixture;

TEST_F(SettingsOpsTest, LocationsReadChangeResetAndFailure) {
  auto& loc = d->get<app::LocationsOps>();
  loc.refresh_locations();
  // The reading arrives later, not inside the call. The assertion also guards the lines below,
  // which look into info without checking it.
  ASSERT_TRUE(app_test::wait_until([&] { return loc.state().info.has_value(); }));
  EXPECT_TRUE(loc.state().info->export_is_default);
  const uint64_t rev = loc.revision();
  loc.refresh_locations();
  // An unchanged reading leaves nothing to wait for, so the test lets pending work finish before
  // it compares revisions.
  app_test::settle();
  EXPECT_EQ(loc.revision(), rev) << "the same reading changes nothing";

  const fs::path target = app_test::home() / "exports";
  fs::create_directories(target);
  // Both flags are set by hand so that the checks below can show a successful change clearing
  // them. The change goes through although busy is already set, while the reset further down is
  // ignored in that state.
  edit(loc).gear_open = true;
  edit(loc).busy = true;
  loc.apply_export_dir(target.native());
  ASSERT_TRUE(app_test::wait_until([&] { return !loc.state().info->export_is_default; }));
  EXPECT_EQ(loc.state().info->export_dir, target.string());
  EXPECT_FALSE(loc.state().gear_open);
  EXPECT_FALSE(loc.state().busy);

  // From here the double refuses the export-dir command with this error line.
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "export-dir");
  serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", "Error: refused");
  edit(loc).gear_open = true;
  loc.reset_export_dir();
  loc.reset_export_dir();  // busy: ignored
  ASSERT_TRUE(app_test::wait_until([&] { return !loc.state().busy; }));
  ASSERT_TRUE(loc.state().error);
  // The engine's "Error: " prefix is dropped, and the rest follows the translated label and a
  // full-width colon.
  EXPECT_EQ(loc.state().error->to_text(),
            std::string(i18n::tr("settings.export_dir.failed")) + "：refused");
  // After a refusal the menu stays open, unlike after the successful change above.
  EXPECT_TRUE(loc.state().gear_open);
  const auto calls = app_test::double_calls();
  // Two resets were asked for and one reached the engine, which proves that the second was stopped
  // by the busy state.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "config set export-dir default"), 1);
}

}  // namespace

}  // namespace locations_test
