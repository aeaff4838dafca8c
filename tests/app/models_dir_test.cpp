// The models folder's rules: the outcome of a move's estimate, the progress bar, the idle line and
// which view the block shows.
#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "app/models_dir/rules.h"
#include "texts/i18n.h"

namespace models_dir_test {

namespace {

using namespace vestral_desktop;

// The expected values are wrapped in EstimateOutcome because the function returns one type that
// holds several kinds of result. An estimate of all zeros means there is nothing to move, so the
// new folder is written at once, while a missing estimate ends in EstimateFailed.
TEST(ModelsDirRules, EstimateOutcomes) {
  using namespace app::models_dir;
  using E = serve::MigrateEstimate;
  EXPECT_EQ(estimate_outcome("/t", false, std::nullopt), EstimateOutcome(EstimateFailed{}));
  EXPECT_EQ(estimate_outcome("/t", false, E{0, 0, 0, {}}), EstimateOutcome(WriteDirectly{"/t"}));
  // With the second argument true, the setting to write becomes "none" instead of the folder that
  // was passed in.
  EXPECT_EQ(estimate_outcome("default", true, E{0, 0, 0, {}}),
            EstimateOutcome(WriteDirectly{"none"}));
  // std::get throws if the outcome is not a plan, so a wrong kind fails the test.
  const auto plan = [](E e) {
    return std::get<app::MigratePlan>(estimate_outcome("/t", false, e));
  };
  EXPECT_DOUBLE_EQ(plan(E{3, 1'500'000'000, 1'500'000'000, {}}).gb, 1.5);
  EXPECT_TRUE(plan(E{3, 10, 10, {}}).space_ok);
  // The last field is the free space: unknown passes, 10 for a need of 10 passes, and 9 does not.
  EXPECT_TRUE(plan(E{3, 10, 10, 10}).space_ok);
  EXPECT_FALSE(plan(E{3, 10, 10, 9}).space_ok);
}

TEST(ModelsDirRules, ProgressBarAndLines) {
  using namespace app::models_dir;
  const std::vector<std::pair<std::optional<serve::MigrateProgress>, double>> bars{
      {std::nullopt, 0},
      {serve::MigrateProgress{"42", ""}, 0.42},
      {serve::MigrateProgress{"150", ""}, 1},
      {serve::MigrateProgress{"x", "m"}, 0}};
  // The percent text is divided by 100 and capped, so "150" gives 1; text that is not a number
  // gives 0.
  for (const auto& [p, f] : bars) EXPECT_DOUBLE_EQ(progress_fraction(p), f);
  EXPECT_EQ(source_label_key(""), "settings.models_dir.src.default");
  app::ModelsDirState s;
  s.source = "env";
  s.msg = i18n::Message::verbatim("old");
  // With source "env" the hint replaces the stored message.
  EXPECT_EQ(idle_line(s), i18n::Message::tr("settings.models_dir.env_hint"));
  s.source = "config";
  EXPECT_EQ(idle_line(s), i18n::Message::verbatim("old"));
  EXPECT_EQ(block_view(s), BlockView::Closed);
  s.panel_open = true;
  s.migrate.pending = app::MigratePlan{};
  EXPECT_EQ(block_view(s), BlockView::Confirming);
  // The pending plan is still set here, so running has to be tested before pending.
  s.migrate.running = true;
  EXPECT_EQ(block_view(s), BlockView::Running);
}

}  // namespace

}  // namespace models_dir_test
