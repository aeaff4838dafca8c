// The row menus' decisions: the five-row table, the set-default look of catalog, fine-tuned and
// imported models, the folder a menu opens, the drop direction, the slot labels and the
// capability editor's mark.
#include <gtest/gtest.h>

#include "app/model_menus/rules.h"
#include "english.h"
#include "texts/i18n.h"

namespace model_menus_rules_test {

namespace {

using namespace vestral_desktop::app::model_menus;
using data::CatalogModel;
using data::domain::Domain;

using app_test::English;

// The first argument is the look worked out for the set-default row, and it passes through unless
// the model is a companion. Then the first two rows are muted with the hint, whatever look was
// given. The last three rows stay normal in all cases, and a row muted for another reason carries
// no hint.
TEST(ModelMenuRows, CompanionMutesTheFirstTwoRowsWithTheHint) {
  constexpr std::string_view HINT = "models.menu.companion_hint";
  struct Case {
    Look look;
    bool companion;
    Rows want;
  };
  const std::vector<Case> cases{
      {Look::Normal,
       false,
       {{{Item::SetDefault, Look::Normal, {}},
         {Item::Bench, Look::Normal, {}},
         {Item::Params, Look::Normal, {}},
         {Item::OpenFolder, Look::Normal, {}},
         {Item::Delete, Look::Normal, {}}}}},
      {Look::Current,
       false,
       {{{Item::SetDefault, Look::Current, {}},
         {Item::Bench, Look::Normal, {}},
         {Item::Params, Look::Normal, {}},
         {Item::OpenFolder, Look::Normal, {}},
         {Item::Delete, Look::Normal, {}}}}},
      // A current companion still shows the companion rows.
      {Look::Current,
       true,
       {{{Item::SetDefault, Look::Muted, HINT},
         {Item::Bench, Look::Muted, HINT},
         {Item::Params, Look::Normal, {}},
         {Item::OpenFolder, Look::Normal, {}},
         {Item::Delete, Look::Normal, {}}}}},
      {Look::Muted,
       false,
       {{{Item::SetDefault, Look::Muted, {}},
         {Item::Bench, Look::Normal, {}},
         {Item::Params, Look::Normal, {}},
         {Item::OpenFolder, Look::Normal, {}},
         {Item::Delete, Look::Normal, {}}}}},
  };
  // Compares whole tables, so the order of the rows counts as well as their looks and hints.
  for (const Case& c : cases) EXPECT_EQ(menu_rows(c.look, c.companion), c.want);
  EXPECT_EQ(item_name(Item::SetDefault), "SetDefault");
  EXPECT_EQ(item_name(Item::OpenFolder), "OpenFolder");
  // The key for Bench does not share the models.menu prefix of the hint above, so label keys
  // cannot be built from one common prefix.
  EXPECT_EQ(item_label_key(Item::Bench), "bench.menu");
}

// The question of being current is settled before any block is looked at, so a current model stays
// Current while switching. After that one block is enough to mute.
TEST(ModelMenuRows, CatalogDefaultLookCurrentWinsThenAnyBlockMutes) {
  struct Case {
    const char* name;
    CatalogDefaultFacts f;
    Look want;
  };
  // Facts that a row does not name are false. For a model with several slots, every_slot_picks
  // replaces is_current: the last row sets is_current alone and gets Normal.
  const std::vector<Case> cases{
      {"plain", {}, Look::Normal},
      {"current", {.is_current = true}, Look::Current},
      {"current while switching", {.is_current = true, .switching = true}, Look::Current},
      {"unknown category", {.unknown_category = true}, Look::Muted},
      {"slot save", {.slot_defaults_saving = true}, Look::Muted},
      {"switching", {.switching = true}, Look::Muted},
      {"unrunnable", {.unrunnable = true}, Look::Muted},
      // A migration mutes only multi-slot models.
      {"migration, one slot", {.migrating = true}, Look::Normal},
      {"migration, two slots", {.multi_slot = true, .migrating = true}, Look::Muted},
      // A multi-slot model is current only when every slot picks it, whatever is_current says.
      {"multi, all picked", {.multi_slot = true, .every_slot_picks = true}, Look::Current},
      {"multi, is_current only", {.multi_slot = true, .is_current = true}, Look::Normal},
  };
  // The case name goes into the failure message because the facts are only a set of flags.
  for (const Case& c : cases) EXPECT_EQ(catalog_default_look(c.f), c.want) << c.name;
}

// Chat, translate and research accept a private model file; the other two capabilities tried here
// mute the row.
TEST(ModelMenuRows, PrivateDefaultStateOnlyForFileCapabilities) {
  struct Case {
    Domain d;
    std::string current;
    bool busy;
    Look want;
  };
  const std::string path = "/m/tuned.gguf";
  // The order of the checks shows in three rows. Speech recognition is muted even though its
  // current value equals the path, so the capability is tested first. Chat with the same path is
  // Current even while busy, so that test comes before the busy one. Busy mutes only what is left.
  const std::vector<Case> cases{
      {Domain::chat, "other", false, Look::Normal},
      {Domain::translate, "other", false, Look::Normal},
      {Domain::research, "other", false, Look::Normal},
      {Domain::chat, path, false, Look::Current},
      {Domain::chat, path, true, Look::Current},
      {Domain::chat, "other", true, Look::Muted},
      {Domain::code_agent, "other", false, Look::Muted},
      {Domain::asr, path, false, Look::Muted},
  };
  for (const Case& c : cases)
    EXPECT_EQ(private_default_state(c.d, c.current, path, c.busy), c.want)
        << data::domain::key(c.d) << " " << c.current;
}

TEST(ModelMenuFolders, CatalogFolderAndFileParent) {
  // A folder of the model's own wins over the models root and is used without adding the id.
  EXPECT_EQ(model_folder(std::string("/own/dir"), "/models", "m1"), "/own/dir");
  EXPECT_EQ(model_folder(std::nullopt, "/models", "m1"), "/models/m1");
  // Slashes at the end of the root are removed before the id is added. An empty root therefore
  // gives /m1, a path at the top of the file system.
  EXPECT_EQ(model_folder(std::nullopt, "/models//", "m1"), "/models/m1");
  EXPECT_EQ(model_folder(std::nullopt, "", "m1"), "/m1");
  // The parent of a file directly under the root is / and not an empty text, and / is its own
  // parent. A bare name without a slash has no parent to give and comes back unchanged.
  const std::vector<std::pair<std::string, std::string>> parents{
      {"/a/b/model.gguf", "/a/b"}, {"/model.gguf", "/"}, {"/", "/"}, {"model.gguf", "model.gguf"}};
  for (const auto& [path, want] : parents) EXPECT_EQ(parent_folder(path), want) << path;
}

// A menu opens upwards when one single model has both the wanted capability and a memory tier.
// Neither half is enough alone, and an empty list opens downwards.
TEST(ModelMenuPlacement, OpensUpWhenTheCapabilityHasATieredModel) {
  CatalogModel chat;
  chat.id = "c";
  chat.category = "chat";
  // Each model is a copy of the one before with one change: tiered keeps the chat category and
  // gains a tier, and tiered_asr keeps the tier but leaves chat.
  CatalogModel tiered = chat;
  tiered.memory_tier = data::TierLevel::main;
  CatalogModel tiered_asr = tiered;
  tiered_asr.category = "asr";
  EXPECT_FALSE(opens_up({}, Domain::chat));
  EXPECT_FALSE(opens_up(std::vector{chat}, Domain::chat));
  EXPECT_FALSE(opens_up(std::vector{tiered_asr}, Domain::chat));
  // The matching model comes second here, so the whole list has to be searched.
  EXPECT_TRUE(opens_up(std::vector{chat, tiered}, Domain::chat));
}

TEST(ModelMenuSlots, LabelsNameTheCapabilityAndTheWritingMode) {
  English en;
  data::engine_defaults::EngineDefaults defaults;
  // Each slot maps to a capability, and the second table may add a writing mode to it. Proofread
  // is spelled out after the capability, while letters adds nothing to the label. A capability
  // without a known name is shown as its raw text, so the label is not left empty.
  defaults.slot_abilities = {{"chat", "chat"},
                             {"write-proof", "write"},
                             {"write-other", "write"},
                             {"mystery", "nonsense"}};
  defaults.slot_features = {{"write-proof", "proofread"}, {"write-other", "letters"}};
  EXPECT_EQ(slot_label(defaults, "chat"), "Chat");
  EXPECT_EQ(slot_label(defaults, "write-proof"), "Writing · Proofread");
  EXPECT_EQ(slot_label(defaults, "write-other"), "Writing");
  EXPECT_EQ(slot_label(defaults, "mystery"), "nonsense");
}

TEST(ModelMenuCapEditor, MarksTheCategoryOrChatAndNothingElse) {
  EXPECT_EQ(cap_choices().size(), 8u);
  // The stored key and the label key differ for this entry: code_agent is what is compared,
  // cap.name.code only what is shown.
  EXPECT_EQ(cap_choices()[2].key, "code_agent");
  EXPECT_EQ(cap_choices()[2].label_key, "cap.name.code");
  // A model without a category is marked as chat. Text that matches no choice marks nothing, and
  // as the comparison is exact, "Chat" with a capital does not match either.
  EXPECT_EQ(cap_marked(""), std::optional<std::string_view>("chat"));
  EXPECT_EQ(cap_marked("embed"), std::optional<std::string_view>("embed"));
  EXPECT_EQ(cap_marked("vision"), std::nullopt);
  EXPECT_EQ(cap_marked("Chat"), std::nullopt);
}

}  // namespace

}  // namespace model_menus_rules_test
