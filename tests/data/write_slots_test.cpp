/*
 * Checks how write features, engine slots and models are tied together. The defaults map abilities
 * and features to slots, the catalog says which models serve a slot, and the installed ids affect
 * ordering and whether a pending pick is ready. From these come the rows per write mode, the
 * picker rows of one slot, the slots kept for a model card and the feature a model stands for.
 * Results are mostly flattened to ids or short strings in sequence, so order is checked too.
 */
#include "data/write_slots.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace write_slots_test {

namespace {

using data::engine_defaults::EngineDefaults;
using data::write_mode::WriteMode;
using data_test::catalog;
namespace ws = data::write_slots;

EngineDefaults defaults(const char* abilities) {
  return EngineDefaults::parse(std::string(R"({"abilities":)") + abilities + "}").value();
}

std::vector<std::string> ids(const std::vector<ws::Candidate>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.id);
  return out;
}

// A compact picture of picker rows: "G:key[labels]*+" for groups (* current, + expanded),
// "M:id" for single models and "  M:id" for members under an opened group.
std::vector<std::string> picture(const std::vector<ws::PickerRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    if (const auto* g = std::get_if<ws::GroupRow>(&r)) {
      std::string s = "G:" + g->key + "[";
      // The separator goes before each label but the first, so Q4 and n-q8 read "Q4 / n-q8".
      for (size_t i = 0; i < g->installed_labels.size(); ++i)
        s += (i ? " / " : "") + g->installed_labels[i];
      s += "]";
      if (g->has_current) s += "*";
      if (g->expanded) s += "+";
      out.push_back(s);
    } else {
      const auto& m = std::get<ws::ModelRow>(r);
      out.push_back(std::string(m.in_group ? "  " : "") + "M:" + m.candidate.id);
    }
  }
  return out;
}

TEST(WriteSlotRows, ModesInSlotOrderSkippingThoseWithoutSlotOrPick) {
  const auto t = defaults(R"([{"ability":"write","slot":"write","features":[
      {"feature":"general","slot":"wg","run_id":"g"},{"feature":"slides","slot":"ws"},
      {"feature":"typeset","slot":"wt"}]}])");
  auto tt = t;
  // Slides keeps its row although its JSON names no run_id, so an absent run_id alone does not
  // drop a mode.
  tt.slots.erase("wt");  // a feature whose slot has no pick
  const auto cat = catalog({R"({"id":"a","slots":["ws"]})", R"({"id":"b","slots":["ws","wg"]})",
                            R"({"id":"c","slots":["ws"],"hostFit":{"ok":false}})"});
  const auto rows = ws::rows(tt, cat, {"b", "c"}, {{"wg", "zz"}, {"ws", "c"}});
  ASSERT_EQ(rows.size(), 2u);
  // Slides precedes General although the JSON lists general first and "wg" sorts before "ws", so
  // neither of those sets the row order.
  EXPECT_EQ(rows[0].mode, WriteMode::Slides);
  EXPECT_EQ(rows[0].slot, "ws");
  // The installed b and c move ahead of a, which is first in the catalog. Model c stays listed
  // though the host blocks it; only its runnable flag changes.
  EXPECT_EQ(ids(rows[0].candidates), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_FALSE(rows[0].candidates[1].runnable);
  EXPECT_TRUE(rows[0].candidates[0].runnable);
  EXPECT_EQ(rows[0].pending, "c");
  EXPECT_TRUE(rows[0].pending_installed);
  EXPECT_EQ(rows[1].mode, WriteMode::General);
  EXPECT_EQ(rows[1].pick.run_id, "g");
  // A pending id is kept even when it is neither installed nor in the catalog.
  EXPECT_EQ(rows[1].pending, "zz");
  EXPECT_FALSE(rows[1].pending_installed);
  EXPECT_TRUE(ws::rows(EngineDefaults{}, cat, {}, {}).empty());
}

TEST(WriteSlotCandidates, EngineUnsupportedModelIsNotRunnable) {
  const auto cat = catalog({R"({"id":"a","engineSupported":false})"});
  EXPECT_EQ(ws::Candidate::of(cat[0], {"a"}), (ws::Candidate{"a", true, false}));
}

// Models share a group when family and tier match exactly, case included, and each has a variant;
// n-4b has none and stands alone. Groups keep the order of their first members, so n-4b-f16 joins
// the first group although other models lie between.
TEST(SizeGroups, SameFamilyAndTierWithVariantsShareAGroup) {
  const auto cat = catalog({
      R"({"id":"n-4b-q4","family":"n","tier":"4b","variant":"q4"})",
      R"({"id":"n-4b-q8","family":"n","tier":"4b","variant":"q8"})",
      R"({"id":"n-4b","family":"n","tier":"4b"})",
      R"({"id":"n-8b-q4","family":"n","tier":"8b","variant":"q4"})",
      R"({"id":"n-4b-f16","family":"n","tier":"4b","variant":"f16"})",
      R"({"id":"N-4b-x","family":"N","tier":"4b","variant":"x"})",
  });
  // These point into cat, which must stay alive and unchanged while the groups are read.
  std::vector<const data::CatalogModel*> refs;
  for (const auto& m : cat) refs.push_back(&m);
  std::vector<std::vector<std::string>> got;
  for (const auto& g : data::size_group::group(refs)) {
    got.emplace_back();
    for (const auto* m : g) got.back().push_back(m->id);
  }
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{
                     {"n-4b-q4", "n-4b-q8", "n-4b-f16"}, {"n-4b"}, {"n-8b-q4"}, {"N-4b-x"}}));
}

// A group's key is the id of its first member, and only that key opens it: n-q8 is a member, yet
// asking to open it does nothing. The current mark, in contrast, is set by any member shown here.
// A label is the quant where there is one, else the id, hence "Q4 / n-q8".
TEST(SlotPicker, GroupsWithInstalledMembersComeFirstAndOpenOnRequest) {
  const auto cat = catalog({
      R"({"id":"solo","slots":["s"]})",
      R"({"id":"n-q4","family":"n","tier":"4b","variant":"q4","quant":"Q4","slots":["s"]})",
      R"({"id":"n-q8","family":"n","tier":"4b","variant":"q8","slots":["s"]})",
      R"({"id":"other","slots":["t"]})",
  });
  struct Case {
    const char* name;
    std::optional<std::string> current, open;
    std::vector<std::string> rows;
  } cases[] = {
      {"closed", std::nullopt, std::nullopt, {"G:n-q4[Q4 / n-q8]", "M:solo"}},
      {"current member", "n-q8", std::nullopt, {"G:n-q4[Q4 / n-q8]*", "M:solo"}},
      {"opened", std::nullopt, "n-q4", {"G:n-q4[Q4 / n-q8]+", "  M:n-q4", "  M:n-q8", "M:solo"}},
      {"key of no group", "solo", "n-q8", {"G:n-q4[Q4 / n-q8]", "M:solo"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(picture(ws::picker_rows("s", cat, {"n-q4", "n-q8"}, c.current, c.open)), c.rows)
        << c.name;
  // With nothing installed the catalog order stands and the group has no labels.
  EXPECT_EQ(picture(ws::picker_rows("s", cat, {}, std::nullopt, std::nullopt)),
            (std::vector<std::string>{"M:solo", "G:n-q4[]"}));
}

TEST(CardSlots, KeepsSlotsOwnedByTheAbilityOrWriting) {
  const auto t = defaults(R"([{"ability":"chat","slot":"chat"},
      {"ability":"write","slot":"write","features":[{"feature":"proofread","slot":"wp"}]}])");
  const std::vector<std::string> slots{"wp", "chat", "unknown", "write"};
  // Writing slots are kept whatever the ability, so translate gets wp and write though the
  // defaults do not list it. The chat slot needs the chat ability, and a slot unknown to the
  // defaults is dropped. The order is that of the input.
  EXPECT_EQ(ws::card_slots(t, "translate", slots), (std::vector<std::string_view>{"wp", "write"}));
  EXPECT_EQ(ws::card_slots(t, "chat", slots),
            (std::vector<std::string_view>{"wp", "chat", "write"}));
  EXPECT_TRUE(ws::card_slots(EngineDefaults{}, "chat", slots).empty());
}

TEST(ReadyPending, AscendingSlotOrderAndInstalledOnly) {
  const ws::PendingMap pending{{"z-slot", "a"}, {"a-slot", "b"}, {"m-slot", "c"}};
  // The pick for m-slot is left out because c is not installed.
  EXPECT_EQ(ws::ready_pending(pending, {"a", "b"}),
            (std::vector<std::pair<std::string, std::string>>{{"a-slot", "b"}, {"z-slot", "a"}}));
  EXPECT_TRUE(ws::ready_pending(pending, {}).empty());
}

// The model's slots are walked in order until one belongs to the ability. For m, chat is passed
// over and wp gives proofread; for g, write comes first and carries no feature, so the later wp is
// not used.
TEST(WritePlan, FeatureOfModelStopsAtTheFirstSlotOfTheAbility) {
  using data::domain::Domain;
  const auto t = defaults(R"([{"ability":"chat","slot":"chat"},
      {"ability":"write","slot":"write","features":[{"feature":"proofread","slot":"wp"}]}])");
  const auto cat =
      catalog({R"({"id":"m","slots":["chat","wp"]})", R"({"id":"g","slots":["write","wp"]})",
               R"({"id":"m","slots":["wp"]})"});
  EXPECT_EQ(data::write_plan::feature_of_model(Domain::write, "m", t, cat), "proofread");
  EXPECT_FALSE(data::write_plan::feature_of_model(Domain::research, "m", t, cat));
  EXPECT_FALSE(
      data::write_plan::feature_of_model(Domain::write, "g", t, cat));  // ability-level slot first
  EXPECT_FALSE(data::write_plan::feature_of_model(Domain::write, "none", t, cat));
}

// Entries leave the legacy map when listed as done or written with success: x goes by the first
// rule, y by the second. The failed z and the unmentioned w stay, and a done key that the map
// lacks is harmless.
TEST(WritePlan, SettleMigrationKeepsFailedWrites) {
  std::map<std::string, std::string> legacy{{"x", "1"}, {"y", "2"}, {"z", "3"}, {"w", "4"}};
  const std::vector<std::string> done{"x", "missing"};
  const std::vector<std::pair<std::string, bool>> results{{"y", true}, {"z", false}};
  data::write_plan::settle_migration(legacy, done, results);
  EXPECT_EQ(legacy, (std::map<std::string, std::string>{{"w", "4"}, {"z", "3"}}));
}

}  // namespace

}  // namespace write_slots_test
