/*
 * Checks when a capability, write mode, research feature or single model is reported as unusable,
 * and with which text. Catalogs and engine defaults come from small JSON snippets, and the
 * optional text that a function returns is compared with one looked up under the expected i18n
 * key. An empty optional means there is nothing to say, which covers both usable items and inputs
 * that are still empty.
 */
#include "data/unavailable.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using data::domain::Domain;
using data::engine_defaults::EngineDefaults;
using data::write_mode::WriteMode;
using data_test::catalog;
namespace un = data::unavailable;

EngineDefaults defaults(const char* abilities) {
  return EngineDefaults::parse(std::string(R"({"abilities":)") + abilities + "}").value();
}

std::string update() { return std::string(i18n::tr("models.tip_needs_engine_update")); }
std::string tip(const char* key) { return std::string(i18n::tr(key)); }
std::string unsupported(Domain d) {
  return i18n::trf("host.media_unsupported", {{"cap", data::domain::name(d)}});
}

TEST(CellUnsupported, NothingToSayBeforeCatalogAndDefaults) {
  // The only video model is marked as not fitting the host, yet no reason comes back while the
  // defaults are empty.
  const auto cat = catalog({R"({"id":"v","category":"video","hostFit":{"ok":false}})"});
  EXPECT_FALSE(un::cell_unsupported(Domain::video, EngineDefaults{}, cat));
  EXPECT_FALSE(un::cell_unsupported(Domain::video, defaults("[]"), {}));
}

// A known capability gets a reason only when its chosen model cannot run and no other serving
// model can. The reason is the chosen model's own: with v1 blocked by host_chip, v2 unsupported
// and v3 a companion, the chip tip is expected, not the update text.
TEST(CellUnsupported, EngineKnowsTheCapability) {
  // Must come before the table, whose expected texts are looked up as it is filled.
  data_test::Lang en(true);
  const auto t = defaults(R"([{"ability":"video","slot":"video","run_id":"v1"}])");
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::optional<std::string> reason;
  } cases[] = {
      {"chosen model blocked, another can run",
       {R"({"id":"v1","category":"video","hostFit":{"ok":false,"code":"host_chip"}})",
        R"({"id":"v2","category":"video"})"},
       std::nullopt},
      {"chosen model blocked, another serves through its slots",
       {R"({"id":"v1","category":"video","hostFit":{"ok":false,"code":"host_chip"}})",
        R"({"id":"v2","category":"image","slots":["video"]})"},
       std::nullopt},
      {"chosen model blocked and nothing else runs",
       {R"({"id":"v1","category":"video","hostFit":{"ok":false,"code":"host_chip"}})",
        R"({"id":"v2","category":"video","engineSupported":false})",
        R"({"id":"v3","category":"video","companion":true})"},
       tip("host.tip_chip")},
      {"chosen model needs a newer engine",
       {R"({"id":"v1","category":"video","engineSupported":false})"},
       update()},
      {"chosen model runs", {R"({"id":"v1","category":"video"})"}, std::nullopt},
      {"no model for it in the catalog", {R"({"id":"x","category":"chat"})"}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(un::cell_unsupported(Domain::video, t, catalog(c.entries)), c.reason) << c.name;
}

// Music has no ability entry here, so the serving models decide, companions left out. If none
// remain, or the engine does not support one of them, the update text is given, even when an
// earlier model is blocked by the host. Otherwise the first blocked model gives its tip: c is
// skipped, m1 runs, and m2 yields the memory tip with its 32 GB. With none blocked, the capability
// itself is called unsupported.
TEST(CellUnsupported, EngineDoesNotKnowTheCapability) {
  data_test::Lang en(true);
  const auto t = defaults(R"([{"ability":"chat","slot":"chat"}])");
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::string reason;
  } cases[] = {
      {"no serving model", {R"({"id":"x","category":"chat"})"}, update()},
      {"only a companion serves", {R"({"id":"c","category":"music","companion":true})"}, update()},
      {"serving models all supported, none blocked",
       {R"({"id":"m1","category":"music"})", R"({"id":"m2","category":"music"})"},
       unsupported(Domain::music)},
      {"first blocked one gives its tip; companions do not count",
       {R"({"id":"c","category":"music","companion":true,"hostFit":{"ok":false}})",
        R"({"id":"m1","category":"music"})",
        R"({"id":"m2","category":"music","minMemoryGb":32,"hostFit":{"ok":false,"code":"host_memory"}})",
        R"({"id":"m3","category":"music","hostFit":{"ok":false,"code":"host_chip"}})"},
       i18n::trf("host.tip_memory", {{"gb", "32"}})},
      {"one unsupported serving model",
       {R"({"id":"m1","category":"music","hostFit":{"ok":false}})",
        R"({"id":"m2","category":"music","engineSupported":false})"},
       update()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(un::cell_unsupported(Domain::music, t, catalog(c.entries)), c.reason) << c.name;
}

TEST(WriteModeUnsupported, NeedsAFittingModel) {
  const auto cat = catalog({R"({"id":"w","category":"write","features":["general"]})"});
  EXPECT_FALSE(un::write_mode_unsupported(WriteMode::General, cat));
  // No entry lists slides, so the update text is expected; the empty catalog below gives no reason
  // instead.
  EXPECT_EQ(un::write_mode_unsupported(WriteMode::Slides, cat), update());
  EXPECT_FALSE(un::write_mode_unsupported(WriteMode::Slides, {}));
}

TEST(ResearchFeature, Reasons) {
  data_test::Lang en(true);
  const auto t = defaults(R"([{"ability":"research","slot":"research","run_id":"r",
      "features":[{"feature":"deep_research","slot":"rd"},{"feature":"papers","slot":"rp"}]}])");
  const auto cat =
      catalog({R"({"id":"r","category":"research"})",
               R"({"id":"s","category":"research","subtasks":["survey"],"hostFit":{"ok":false}})",
               R"({"id":"c","category":"research","features":["graph"],"companion":true})"});
  // Model r lists no features, but the defaults give both of these a slot, and that is enough.
  EXPECT_FALSE(un::research_feature_unsupported("deep_research", "Deep", t, cat));
  EXPECT_FALSE(un::research_feature_unsupported("papers", "Papers", t, cat));
  // The defaults lack survey, so the models decide: s offers it through subtasks but is blocked,
  // and without a code the tip is the general one.
  EXPECT_EQ(un::research_feature_unsupported("survey", "Survey", t, cat),
            tip("host.tip_unavailable"));
  EXPECT_EQ(un::research_feature_unsupported("graph", "Graph", t, cat), update());
  EXPECT_FALSE(un::research_feature_unsupported("graph", "Graph", EngineDefaults{}, cat));

  const auto supported = catalog({R"({"id":"r","category":"research","features":["survey"]})"});
  EXPECT_EQ(un::research_feature_unsupported("survey", "Survey", t, supported),
            i18n::trf("host.media_unsupported", {{"cap", "Survey"}}));
  // The capability's own reason comes first.
  const auto blocked = catalog({R"({"id":"r","category":"research","engineSupported":false})"});
  // The feature has a slot in t and passed above, but here r, the chosen research model, is
  // unsupported.
  EXPECT_EQ(un::research_feature_unsupported("deep_research", "Deep", t, blocked), update());
}

TEST(UnrunnableReason, EngineSupportBeforeHostTip) {
  const auto cat =
      catalog({R"({"id":"a","engineSupported":false,"hostFit":{"ok":false}})",
               R"({"id":"b","hostFit":{"ok":false,"code":"host_platform"}})", R"({"id":"c"})"});
  data_test::Lang en(true);
  // Model a fails on both counts, and only the missing engine support is reported.
  EXPECT_EQ(un::unrunnable_reason(cat, "a"), update());
  EXPECT_EQ(un::unrunnable_reason(cat, "b"), tip("host.tip_platform"));
  EXPECT_FALSE(un::unrunnable_reason(cat, "c"));
  EXPECT_FALSE(un::unrunnable_reason(cat, "zzz"));
}

}  // namespace
