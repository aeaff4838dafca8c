/*
 * Checks which command lines the model list and ability reads send, and that a failed run comes
 * back as an error or as no value, not as an empty result.
 */
#include "serve/catalog_calls.h"

#include "engine_double_fixture.h"

using namespace serve;
using namespace std::chrono_literals;

using CatalogCalls = EngineDoubleTest;

TEST_F(CatalogCalls, discover_sends_the_query_in_order_and_reads_the_models) {
  const data::models_view::DiscoverQuery query{.sort = "popular",
                                               .task = "chat",
                                               .memory = "16",
                                               .installed = std::nullopt,
                                               .runnable = true};
  const auto models = catalog::discover(query);
  ASSERT_TRUE(models) << models.error();
  EXPECT_FALSE(models->empty());
  // installed is unset and adds nothing, while runnable is true and becomes a bare flag; sort,
  // task and memory each bring their value along in this fixed order.
  EXPECT_EQ(argvs().back(),
            (std::vector<std::string>{"list", "--json", "--view", "discover", "--sort", "popular",
                                      "--task", "chat", "--memory", "16", "--runnable"}));
  ::setenv("ORVALIS_DOUBLE_FAIL", "discover", 1);
  ::setenv("ORVALIS_DOUBLE_STDERR", "Error: catalog offline", 1);
  EXPECT_EQ(catalog::discover(query).error().to_text(), "catalog offline");
}

TEST_F(CatalogCalls, abilities_come_back_parsed_or_not_at_all) {
  const auto defaults = engine::engine_abilities();
  ASSERT_TRUE(defaults);
  EXPECT_EQ(argvs().back(), (std::vector<std::string>{"--json", "abilities"}));
  // A key missing from the recorded environment reads as null: this run is not tied to the test
  // process by a parent pid.
  EXPECT_TRUE(invocations().back()["env"]["KELVARN_PARENT_PID"].is_null());

  ::setenv("ORVALIS_DOUBLE_FAIL", "abilities", 1);
  EXPECT_FALSE(engine::engine_abilities());
}

TEST_F(CatalogCalls, the_whole_catalog_comes_back_parsed_with_or_without_a_refresh) {
  const auto fresh = catalog::catalog_models(true);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->empty());
  const auto cached = catalog::catalog_models(false);
  ASSERT_TRUE(cached);
  // With or without the refresh flag, the output has to parse to the same number of models.
  EXPECT_EQ(cached->size(), fresh->size());
  const auto runs = argvs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], (std::vector<std::string>{"list", "--json", "--refresh"}));
  EXPECT_EQ(runs[1], (std::vector<std::string>{"list", "--json"}));

  ::setenv("ORVALIS_DOUBLE_FAIL", "list", 1);
  EXPECT_FALSE(catalog::catalog_models(false)) << "a failed read is not an empty catalog";
}
