/*
 * Checks how the engine's abilities reply is read into an EngineDefaults table, how the table is
 * queried and how a write changes it in memory. Each slot has one pick, and separate maps tie
 * abilities and features to slots, so a lookup by ability or feature first finds the slot and then
 * its pick. Two distinctions run through the cases: no table against an empty one, and a member
 * that is absent or of the wrong type against one that holds a value.
 */
#include "data/engine_defaults.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using data::engine_defaults::EngineDefaults;
using data::engine_defaults::FeatureLabels;
using data::engine_defaults::SpeechLang;
using data_test::fixture;

// The reply is refused unless it is an object whose abilities member is an array. An empty array
// is a valid table with no slots. If entries exist but none has a slot member, the reply is
// refused as well; a slot of the wrong type still marks the right shape, so slot 5 gives a loaded
// table with no slots. Otherwise unusable entries are skipped one by one, as in [1,"x",asr], which
// keeps one slot.
TEST(EngineDefaultsParse, DocumentShapes) {
  struct Case {
    const char* doc;
    bool read;
    size_t slots;
  } cases[] = {
      {"", false, 0},
      {"not json", false, 0},
      {"[]", false, 0},
      {R"({"components":[]})", false, 0},
      {R"({"abilities":{}})", false, 0},
      {R"({"abilities":[{"ability":"chat","run_id":"a"}]})", false, 0},  // another shape
      {R"({"abilities":[]})", true, 0},
      {R"({"abilities":[{"ability":"chat","slot":5}]})", true, 0},
      {R"({"abilities":[{"ability":"chat"},{"ability":"asr","slot":"asr"}]})", true, 1},
      {R"({"abilities":[1,"x",{"ability":"asr","slot":"asr"}]})", true, 1},
  };
  for (const Case& c : cases) {
    const auto t = EngineDefaults::parse(c.doc);
    ASSERT_EQ(t.has_value(), c.read) << c.doc;
    if (!t) continue;
    EXPECT_TRUE(t->loaded) << c.doc;
    EXPECT_EQ(t->slots.size(), c.slots) << c.doc;
  }
}

TEST(EngineDefaultsParse, FixtureFillsPicksAndMaps) {
  const auto t = EngineDefaults::parse(fixture("abilities.json"));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->components, (std::vector<std::string>{"llm", "asr"}));
  // The write ability accounts for three of these: its own slot and one for each of its two
  // features.
  EXPECT_EQ(t->slots.size(), 6u);  // chat, write, write-proofread, write-general, tts, image

  const auto* chat = t->ability("chat");
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->run_id, "chatter-3b");
  EXPECT_TRUE(chat->model_installed);
  EXPECT_TRUE(chat->from_config);
  EXPECT_EQ(chat->choose_from, (std::vector<std::string>{"chatter-3b", "quill-7b"}));

  const auto* proof = t->feature("write", "proofread");
  ASSERT_TRUE(proof);
  EXPECT_EQ(proof->run_id, "quill-7b");
  EXPECT_FALSE(proof->model_installed);
  EXPECT_EQ(t->feature_slot("write", "general"), "write-general");
  // Only slots that belong to a feature map back to one. The slot named write is the ability's
  // own, so it gives none, while slot_abilities leads from a feature slot to the ability above it.
  EXPECT_EQ(t->feature_of_slot("write-general"), "general");
  EXPECT_FALSE(t->feature_of_slot("write"));
  EXPECT_FALSE(t->feature("write", "slides"));
  EXPECT_EQ(t->slot_abilities.at("write-proofread"), "write");
  EXPECT_EQ(t->features_of("write"),
            (FeatureLabels{{"proofread", "Proofread"}, {"general", "general"}}));
  EXPECT_TRUE(t->features_of("chat").empty());

  const auto* tts = t->ability("tts");
  ASSERT_TRUE(tts);
  EXPECT_TRUE(tts->speech_own_voice);
  EXPECT_EQ(tts->speech_languages,
            (std::vector<SpeechLang>{{"zh", "中文", "Chinese"}, {"en", "en", "en"}}));

  const auto* image = t->ability("image");
  ASSERT_TRUE(image);
  // A recommendation does not stand in for a missing choice: run_id stays empty, and callers see
  // the two apart.
  EXPECT_FALSE(image->run_id);
  EXPECT_EQ(image->recommend_run_id, "pixo-2");
  EXPECT_FALSE(t->slot("nowhere"));
  EXPECT_FALSE(t->slot("orphan"));
}

// An absent list and an empty one are different answers, so components is an optional. Comparing
// the second result with an empty vector fails if the list is absent.
TEST(EngineDefaultsParse, ComponentsAbsentUnlessAnArray) {
  EXPECT_FALSE(EngineDefaults::parse(R"({"abilities":[],"components":"llm"})")->components);
  EXPECT_EQ(EngineDefaults::parse(R"({"abilities":[],"components":[]})")->components,
            std::vector<std::string>{});
}

// A badly typed member falls back to its default without costing the slot: "true" is not a
// boolean, 7 is not an id and null is no recommendation. "Config" has the right type but not the
// exact spelling "config", so it does not count either.
TEST(EngineDefaultsParse, PickMembersCountOnlyWithTheirJsonType) {
  const auto t = EngineDefaults::parse(R"({"abilities":[{"ability":"a","slot":"s",
    "run_id":7,"model_installed":"true","model_source":"Config","recommend_run_id":null,
    "choose_from":"x","speech_own_voice":1,"speech_languages":{"code":"zh"}}]})");
  ASSERT_TRUE(t);
  EXPECT_EQ(*t->slot("s"), data::engine_defaults::SlotPick{});
}

// A slot holds a single pick, so the later entry overwrites the earlier one. Both abilities still
// point to llm, which is why chat answers b although its own entry said a. The reverse map has
// room for one ability and keeps the later.
TEST(EngineDefaultsParse, SharedSlotKeepsTheLaterPickAndBothAbilityEntries) {
  const auto t = EngineDefaults::parse(R"({"abilities":[
    {"ability":"chat","slot":"llm","run_id":"a"},{"ability":"code_agent","slot":"llm","run_id":"b"}]})");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->slot("llm")->run_id, "b");
  EXPECT_EQ(t->ability_slots.at("chat"), "llm");
  EXPECT_EQ(t->ability_slots.at("code_agent"), "llm");
  EXPECT_EQ(t->slot_abilities.at("llm"), "code_agent");
  EXPECT_EQ(t->ability("chat")->run_id, "b");
}

// A model counts for an ability if it runs the ability's own slot or any of its feature slots. So
// proof-m, which runs only write-proofread, is used by write but not by chat, and an ability
// without an entry uses nothing.
TEST(EngineDefaultsLookups, AbilityUsesCountsFeatureSlotsForTheirAbility) {
  const auto t = EngineDefaults::parse(R"({"abilities":[
    {"ability":"write","slot":"write","run_id":"general-m",
     "features":[{"feature":"proofread","slot":"write-proofread","run_id":"proof-m"}]},
    {"ability":"chat","slot":"chat","run_id":"chat-m"}]})");
  ASSERT_TRUE(t);
  struct Case {
    const char* ability;
    const char* model;
    bool uses;
  } cases[] = {
      {"write", "proof-m", true}, {"write", "general-m", true}, {"chat", "proof-m", false},
      {"write", "chat-m", false}, {"chat", "chat-m", true},     {"research", "chat-m", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(t->ability_uses(c.ability, c.model), c.uses) << c.ability << c.model;
}

TEST(EngineDefaultsWrite, ApplyWriteRecordsChoiceOrResetToRecommendation) {
  const char* doc = R"({"abilities":[
    {"ability":"chat","slot":"chat","run_id":"a","recommend_run_id":"rec","model_installed":false},
    {"ability":"asr","slot":"asr","run_id":"b","model_source":"config","model_installed":true}]})";
  auto t = *EngineDefaults::parse(doc);
  // Copied before any write, as the base for the check that an unknown slot changes nothing.
  const auto before = t;

  // The third argument becomes the new model_installed value; here it turns the false from the
  // reply into true.
  t.apply_write("chat", std::string("mine"), true);
  EXPECT_EQ(t.slot("chat")->run_id, "mine");
  EXPECT_TRUE(t.slot("chat")->from_config);
  EXPECT_TRUE(t.slot("chat")->model_installed);

  // No model means a reset: the slot goes back to its recommendation, rec, and stops counting as
  // configured.
  t.apply_write("chat", std::nullopt, false);
  EXPECT_EQ(t.slot("chat")->run_id, "rec");
  EXPECT_FALSE(t.slot("chat")->from_config);

  t.apply_write("asr", std::nullopt, false);  // no recommendation: nothing runs the slot
  EXPECT_FALSE(t.slot("asr")->run_id);
  EXPECT_FALSE(t.slot("asr")->from_config);

  // Writing to an unknown slot must not create it, or the table would hold a pick that no ability
  // leads to.
  auto untouched = before;
  untouched.apply_write("nowhere", std::string("x"), true);
  EXPECT_EQ(untouched, before);
  // Writes change picks only; which ability uses which slot stays as the engine reported it.
  EXPECT_EQ(t.ability_slots, before.ability_slots);
}

TEST(EngineDefaultsEquality, TablesDifferingInOneNestedFieldAreNotEqual) {
  const auto a = EngineDefaults::parse(fixture("abilities.json"));
  auto b = a;
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, *b);
  // The change sits inside a vector element of one slot, so equality must compare down to that
  // level. It also shows that b is a deep copy, since a keeps the old name.
  b->slots.at("tts").speech_languages[0].name_en = "Mandarin";
  EXPECT_NE(*a, *b);
  EXPECT_NE(*a, EngineDefaults{});
  // A reply without abilities differs from a default table by its loaded flag, and that flag
  // separates "the engine offers nothing" from "not asked yet".
  EXPECT_EQ(*EngineDefaults::parse(R"({"abilities":[]})"),
            (EngineDefaults{.components = std::nullopt, .loaded = true}));
}

}  // namespace
