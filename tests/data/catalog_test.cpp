/*
 * Pins how catalog JSON becomes CatalogModel values, and how size labels and discover queries are
 * converted. Whole documents go through models_from_json, which drops packages and entries it
 * cannot use; single entries go through parse_one_model, mostly by way of the helper below. Most
 * cases are tables of small JSON pieces that are wrapped into an entry, parsed and compared with
 * the expected fields. The tests share no state beyond the list.json fixture, whose model order
 * several of them index into.
 */
#include "data/catalog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "test_support.h"

namespace {

using data::CatalogModel;
using data::FitLevel;
using data::TierLevel;
using data::catalog::models_from_json;
using data::catalog::parse_one_model;
using data_test::fixture;

// Parses one entry that is expected to be a model. If it is refused, the test is marked as failed
// but goes on with a default model, so callers can read fields without checking an optional. The
// entry must be valid JSON, because nlohmann's parse throws on a syntax error; wrong member types
// are fine.
CatalogModel one(const std::string& entry) {
  auto m = parse_one_model(nlohmann::json::parse(entry));
  EXPECT_TRUE(m.has_value()) << entry;
  return m.value_or(CatalogModel{});
}

TEST(CatalogDocument, UnreadableDocumentsGiveAnEmptyList) {
  // Covers broken syntax, a top level that is no object, and a models member that is no array. The
  // last document has a good model followed by stray text, and that model must not survive.
  for (const char* doc :
       {"", "not json", "{\"models\": [", "[]", "{}", "{\"models\": {}}", "{\"models\": \"x\"}",
        "{\"models\": null}", "\"models\"", "{\"models\": [{\"id\": \"a\"}]} trailing"}) {
    EXPECT_TRUE(models_from_json(doc).empty()) << doc;
  }
}

TEST(CatalogDocument, FixtureKeepsEngineOrderAndSkipsPackagesAndEntriesWithoutStringId) {
  const auto models = models_from_json(fixture("list.json"));
  std::vector<std::string> ids;
  for (const auto& m : models) ids.push_back(m.id);
  // The last id is empty but still a string, so its entry stays. Other tests here use these
  // positions, for example models[3] for quill-7b, so a change to the fixture's order breaks them
  // too.
  EXPECT_EQ(ids, (std::vector<std::string>{"lingo-mt-1.8b", "whisk-fast", "whisk-large", "quill-7b",
                                           "chatter-3b", ""}));
}

TEST(CatalogDocument, PackageMarkersCountOnlyAsBooleanTrue) {
  const auto models = models_from_json(R"({"models":[
    {"id":"a","backendCompanion":true}, {"id":"b","backendCompanion":"true"},
    {"id":"c","diarizeCoreml":true}, {"id":"d","diarizeCoreml":1}, {"id":"e","backendCompanion":false}]})");
  std::vector<std::string> ids;
  for (const auto& m : models) ids.push_back(m.id);
  // Entries a and c carry a real true and leave the list as packages. The string "true", the
  // number 1 and false leave b, d and e as ordinary models.
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "d", "e"}));
}

TEST(CatalogEntry, IdMustBeAString) {
  // All of these are valid JSON, so each refusal comes from parse_one_model: no id, an id of
  // another type, or an entry that is no object.
  for (const char* entry :
       {R"({"family":"x"})", R"({"id":7})", R"({"id":null})", R"([1])", R"("a")"})
    EXPECT_FALSE(parse_one_model(nlohmann::json::parse(entry))) << entry;
  EXPECT_EQ(one(R"({"id":""})").id, "");
}

TEST(CatalogEntry, MissingAndMistypedMembersTakeTheirDefaults) {
  const CatalogModel m = one(R"({"id":"x","family":3,"tier":null,"size_bytes":-5,"ready":"yes",
    "engineSupported":"no","tasks":"write","features":{"a":1},"subtasks":[1,"s"],"biasing":"true",
    "acceptsReference":1,"storageRoot":9,"installedAt":1.5,"license":"MIT","card":[],"diarizeAccel":"on"})");
  EXPECT_EQ(m.family, "");
  EXPECT_EQ(m.tier, "");
  // A negative size becomes 0 instead of wrapping round to a huge unsigned number.
  EXPECT_EQ(m.size_bytes, 0u);
  EXPECT_FALSE(m.ready);
  // This default is true, unlike that of ready, so the mistyped "no" leaves the engine marked as
  // supported.
  EXPECT_TRUE(m.engine_supported);
  EXPECT_TRUE(m.tasks.empty());
  // For features a mistyped value counts as absent, while tasks, which is no optional, just stays
  // empty.
  EXPECT_FALSE(m.features.has_value());
  // A list is filtered element by element: the 1 is dropped and "s" is kept.
  EXPECT_EQ(m.subtasks, std::vector<std::string>{"s"});
  EXPECT_FALSE(m.biasing.has_value());
  EXPECT_FALSE(m.accepts_reference.has_value());
  EXPECT_FALSE(m.storage_root.has_value());
  EXPECT_FALSE(m.installed_at.has_value());
  EXPECT_FALSE(m.license.has_value());
  EXPECT_FALSE(m.card.has_value());
  EXPECT_FALSE(m.diarize_accel.has_value());
  EXPECT_EQ(m.fit_level, FitLevel::unknown);
}

TEST(CatalogEntry, FixtureFieldsAreReadAsWritten) {
  const auto models = models_from_json(fixture("list.json"));
  // Must stop the test on a mismatch, because the lines below index the list without further
  // checks.
  ASSERT_EQ(models.size(), 6u);
  const CatalogModel& lingo = models[0];
  EXPECT_EQ(lingo.quant, "Q4_K_M");
  EXPECT_EQ(lingo.min_memory_gb, 4);
  EXPECT_EQ(lingo.size_bytes, 1200000000u);
  EXPECT_EQ(lingo.fit_level, FitLevel::perfect);
  EXPECT_EQ(lingo.est_tps, 42.5);
  ASSERT_TRUE(lingo.license);
  EXPECT_EQ(lingo.license->name, "Apache-2.0");
  EXPECT_EQ(lingo.license->points, std::vector<std::string>{"commercial use"});
  ASSERT_TRUE(lingo.translation);
  ASSERT_EQ(lingo.translation->langs.size(), 2u);  // "ja" lacks its English name
  EXPECT_EQ(lingo.translation->langs[0].py, "zhongwen");
  EXPECT_EQ(lingo.translation->langs[1].initial, "");
  EXPECT_EQ(lingo.translation->common, (std::vector<std::string>{"en", "zh"}));

  const CatalogModel& large = models[2];
  EXPECT_EQ(large.min_memory_gb, 16);
  ASSERT_TRUE(large.host_block);
  EXPECT_EQ(large.host_block->code, "host_memory");
  EXPECT_EQ(large.host_block->message, "内存不足");
  EXPECT_TRUE(large.engine_supported);  // a string is not a boolean
  // The field is an optional, so an absent value would fail here: false has to have been read from
  // the fixture.
  EXPECT_EQ(large.biasing, false);

  const CatalogModel& quill = models[3];
  EXPECT_EQ(quill.features, (std::vector<std::string>{"proofread", "general"}));
  // The spaces at both ends are kept; the text is not trimmed.
  EXPECT_EQ(quill.system, "  You edit text.  ");
  EXPECT_EQ(quill.ladder_tier, TierLevel::flagship);
  EXPECT_FALSE(quill.memory_tier.has_value());  // flagship is only a ladder place

  const CatalogModel& chatter = models[4];
  EXPECT_EQ(chatter.fit_level, FitLevel::unknown);
  EXPECT_FALSE(chatter.est_tps);
  ASSERT_TRUE(chatter.card);
  EXPECT_EQ(chatter.card->strengths, std::vector<std::string>{"fast"});
  EXPECT_EQ(chatter.card->homepage, "https://example.invalid/chatter");
}

// The two members treat large numbers differently. A minMemoryGb of 70000 does not fit 16 bits, so
// it is passed over and min_mac_gb gives 16, while a min_mac_gb of 70000 is capped at 65535. A
// minMemoryGb of 8.0 is no integer and yields to 12, but 0 is a valid count and wins over 12.
TEST(CatalogEntry, MinimumMemoryPrefersTheNewMemberWithinRange) {
  struct Case {
    const char* members;
    uint16_t gb;
  } cases[] = {
      {R"("minMemoryGb":24)", 24},
      {R"("minMemoryGb":70000,"min_mac_gb":16)", 16},
      {R"("min_mac_gb":70000)", 65535},
      {R"("minMemoryGb":-1)", 0},
      {R"("minMemoryGb":65535)", 65535},
      {R"("minMemoryGb":65536)", 0},
      {R"("minMemoryGb":8.0,"min_mac_gb":12)", 12},
      {R"("minMemoryGb":"8","min_mac_gb":-2)", 0},
      {R"("minMemoryGb":0,"min_mac_gb":12)", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(one(std::string(R"({"id":"m",)") + c.members + "}").min_memory_gb, c.gb) << c.members;
}

// The block and the slow mark are read independently: ok true with speed "slow" gives no block but
// still marks the host as slow. A block needs the boolean false, so the string "false" or an
// absent ok gives none. A code or message of the wrong type reads as empty without undoing the
// block.
TEST(CatalogEntry, HostFitGivesABlockOnlyForOkFalse) {
  struct Case {
    const char* host_fit;
    bool blocked;
    const char* code;
    const char* message;
    bool slow;
  } cases[] = {
      {R"({"ok":true,"speed":"slow"})", false, "", "", true},
      {R"({"ok":false})", true, "", "", false},
      {R"({"ok":false,"code":"host_chip","message":"m","speed":"slow"})", true, "host_chip", "m",
       true},
      {R"({"ok":"false","code":"host_chip"})", false, "", "", false},
      {R"({"code":"host_chip"})", false, "", "", false},
      {R"({"ok":false,"code":5,"message":["m"],"speed":"Slow"})", true, "", "", false},
      {R"("slow")", false, "", "", false},
  };
  for (const Case& c : cases) {
    const CatalogModel m = one(std::string(R"({"id":"m","hostFit":)") + c.host_fit + "}");
    EXPECT_EQ(m.host_block.has_value(), c.blocked) << c.host_fit;
    // Code and message are compared just where a block exists; in the other rows their empty
    // strings are placeholders.
    if (m.host_block) {
      EXPECT_EQ(m.host_block->code, c.code) << c.host_fit;
      EXPECT_EQ(m.host_block->message, c.message) << c.host_fit;
    }
    EXPECT_EQ(m.host_slow, c.slow) << c.host_fit;
  }
}

// Level and speed do not depend on each other: cant_run with -3 keeps its level and loses its
// speed. Zero is no speed either, and "Good" is unknown because case counts.
TEST(CatalogEntry, FitLevelAndSpeed) {
  struct Case {
    const char* fit;
    FitLevel level;
    std::optional<double> tps;
  } cases[] = {
      {R"({"level":"perfect"})", FitLevel::perfect, std::nullopt},
      {R"({"level":"good","estTps":12})", FitLevel::good, 12.0},
      {R"({"level":"strained","estTps":0.5})", FitLevel::strained, 0.5},
      {R"({"level":"cant_run","estTps":-3})", FitLevel::cant_run, std::nullopt},
      {R"({"level":"Good","estTps":0})", FitLevel::unknown, std::nullopt},
      {R"({"estTps":"9"})", FitLevel::unknown, std::nullopt},
      {R"("good")", FitLevel::unknown, std::nullopt},
  };
  for (const Case& c : cases) {
    const CatalogModel m = one(std::string(R"({"id":"m","fit":)") + c.fit + "}");
    EXPECT_EQ(m.fit_level, c.level) << c.fit;
    EXPECT_EQ(m.est_tps, c.tps) << c.fit;
  }
}

TEST(CatalogEntry, TierMarksAcceptOnlyTheirWords) {
  const CatalogModel m =
      one(R"({"id":"m","memoryTier":"main","moreTier":"High","ladderTier":"flagship"})");
  EXPECT_EQ(m.memory_tier, TierLevel::main);
  EXPECT_FALSE(m.more_tier);
  EXPECT_EQ(m.ladder_tier, TierLevel::flagship);
  // Shows that moreTier is read when its word is known, so the empty result above comes from the
  // word "High".
  EXPECT_EQ(one(R"({"id":"m","moreTier":"entry"})").more_tier, TierLevel::entry);
}

TEST(CatalogEntry, SystemTextAndFeatureListPresence) {
  EXPECT_FALSE(one(R"({"id":"m","system":"   "})").system);
  // The raw string hands both escapes to the JSON parser, which turns them into an ideographic
  // space and a line break. Text made of these alone counts as blank and gives no value.
  EXPECT_FALSE(one(R"({"id":"m","system":"\u3000\n"})").system);
  EXPECT_EQ(one(R"({"id":"m","system":" be brief "})").system, " be brief ");
  const CatalogModel empty_features = one(R"({"id":"m","features":[]})");
  // An empty list is present but empty, which callers can tell apart from a model without the
  // member.
  ASSERT_TRUE(empty_features.features);
  EXPECT_TRUE(empty_features.features->empty());
  EXPECT_EQ(one(R"({"id":"m","features":["a",1,"b"]})").features,
            (std::vector<std::string>{"a", "b"}));
}

TEST(CatalogEntry, TranslationNeedsAReadableLanguage) {
  using data::catalog::parse_translation;
  // The second row lacks the English name, so its one language is dropped. With no usable language
  // left there is no translation at all, and a common list on its own does not change that.
  for (const char* t : {R"({"langs":[]})", R"({"langs":[{"code":"zh","zh":"中文"}]})",
                        R"({"langs":{"code":"zh"}})", R"([])", R"({"common":["zh"]})"})
    EXPECT_FALSE(parse_translation(nlohmann::json::parse(t))) << t;
  const auto meta = parse_translation(nlohmann::json::parse(
      R"({"langs":[{"code":"","zh":"自动","en":"Auto"},{"code":"fr","zh":"法语","en":"French","py":1}],
          "common":"fr"})"));
  ASSERT_TRUE(meta);
  // An empty code is still a string, so the "Auto" language counts.
  EXPECT_EQ(meta->langs.size(), 2u);
  EXPECT_EQ(meta->langs[1].py, "");
  EXPECT_TRUE(meta->common.empty());
}

// Family names are compared whole and without regard to case: "WhIsK" serves whisk, "whisker" does
// not. The first match decides even if it has no usable size, so p1 with 0 gives no size and p2's
// 9 is not used instead.
TEST(CatalogAccelerators, SizeComesFromTheFirstPackageEnhancingTheFamily) {
  struct Case {
    const char* packages;
    std::optional<uint64_t> size;
  } cases[] = {
      {R"({"id":"p1","diarizeCoreml":true,"enhances":["WhIsK"],"size_bytes":7},
          {"id":"p2","diarizeCoreml":true,"enhances":["whisk"],"size_bytes":9})",
       7},
      {R"({"id":"p1","diarizeCoreml":true,"enhances":["whisk"],"size_bytes":0},
          {"id":"p2","diarizeCoreml":true,"enhances":["whisk"],"size_bytes":9})",
       std::nullopt},
      {R"({"id":"p1","diarizeCoreml":true,"enhances":["whisker"],"size_bytes":7})", std::nullopt},
      {R"({"id":"p1","diarizeCoreml":true,"enhances":"whisk","size_bytes":7})", std::nullopt},
      {R"({"id":"p1","diarizeCoreml":true,"enhances":[1,"whisk"],"size_bytes":-7})", std::nullopt},
      {R"({"id":"p1","diarizeCoreml":"true","enhances":["whisk"],"size_bytes":7})", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string doc =
        std::string(R"({"models":[)") + c.packages +
        R"(,{"id":"w","family":"whisk","diarizeAccel":{"model":"d","state":"installed"}}]})";
    const auto models = models_from_json(doc);
    // Looks the model up by id because its position varies: in the last row p1 is no package,
    // since its marker is a string, and stays in the list ahead of w.
    const auto it =
        std::find_if(models.begin(), models.end(), [](const auto& m) { return m.id == "w"; });
    ASSERT_NE(it, models.end()) << c.packages;
    ASSERT_TRUE(it->diarize_accel) << c.packages;
    EXPECT_EQ(it->diarize_accel->size_bytes, c.size) << c.packages;
  }
  // In the fixture the package stands between the models it serves, and a model without an
  // accelerator is left alone.
  const auto fx = models_from_json(fixture("list.json"));
  ASSERT_TRUE(fx[1].diarize_accel);
  EXPECT_EQ(fx[1].diarize_accel->model, "whisk-diar");
  EXPECT_EQ(fx[1].diarize_accel->size_bytes, 5000000u);
  EXPECT_FALSE(fx[2].diarize_accel);
}

// Results are in billions, so 500M gives 0.5, and a bare 12 counts as billions. With several
// numbers the first one counts: 30B-A3B gives 30, and 8x7B gives 8, not 56. Zero and numbers with
// two dots give no value.
TEST(CatalogParams, SizeLabels) {
  using data::engine_status::parse_params_b;
  struct Case {
    const char* label;
    std::optional<double> billions;
  } cases[] = {
      {"7B", 7.0},
      {"1.5b", 1.5},
      {"500M", 0.5},
      {"A3B", 3.0},
      {"30B-A3B", 30.0},
      {"8x7B", 8.0},
      {"B", std::nullopt},
      {"", std::nullopt},
      {"0B", std::nullopt},
      {"1.2.3B", std::nullopt},
      {"270m", 0.27},
      {"12", 12.0},
      {".", std::nullopt},
      {"~0.5B", 0.5},
      {".5B", 0.5},
      {"5.B", 5.0},
      {"1..2B", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto v = parse_params_b(c.label);
    // Stops unless both sides agree on having a value, which makes reading c.billions below valid
    // whenever v is set.
    ASSERT_EQ(v.has_value(), c.billions.has_value()) << c.label;
    if (v) {
      // Allows a few units in the last place, since a scaled value such as 0.27 need not match the
      // literal bit for bit.
      EXPECT_DOUBLE_EQ(*v, *c.billions) << c.label;
    }
  }
}

TEST(CatalogDiscover, ArgumentsFollowTheQueryInFixedOrder) {
  // The values go by position: sort, task, memory, installed, runnable. An unset optional leaves
  // out both its flag and its value.
  data::models_view::DiscoverQuery q{"popular", std::nullopt, std::nullopt, std::nullopt, false};
  EXPECT_EQ(
      data::catalog::discover_args(q),
      (std::vector<std::string>{"list", "--json", "--view", "discover", "--sort", "popular"}));
  // With everything set, each option adds a flag and its value, except runnable, which is a bare
  // flag at the end.
  q = {"size", "chat", "16", "no", true};
  EXPECT_EQ(
      data::catalog::discover_args(q),
      (std::vector<std::string>{"list", "--json", "--view", "discover", "--sort", "size", "--task",
                                "chat", "--memory", "16", "--installed", "no", "--runnable"}));
}

}  // namespace
