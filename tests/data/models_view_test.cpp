/*
 * Checks how a model's display name is built from its catalog. The family part takes its spelling
 * from the start of a catalog id that matches the family under ident_eq, and the tier is appended
 * in its own spelling. A display title replaces both, and a model lacking family or tier shows its
 * id. The single and the batch function must agree, so the batch results are compared with the
 * single ones.
 */
#include "data/models_view.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using data::models_view::family_display_name;
using data::models_view::family_display_names;
using data::models_view::ident_eq;
using data_test::catalog;

TEST(IdentEq, IgnoresDashesUnderscoresAndCase) {
  // Folding reaches beyond ASCII (Ä, Ω), but a space is not a separator and still makes a
  // difference. A text of separators alone equals the empty one, so a caller can't take a match to
  // mean that there was a name.
  struct Case {
    const char* a;
    const char* b;
    bool eq;
  } cases[] = {
      {"Nova-3", "nova_3", true}, {"NOVA3", "nova3", true}, {"nova3", "nova 3", false},
      {"ÄRA", "ära", true},       {"Ωmega", "ωMEGA", true}, {"nova3", "nova4", false},
      {"", "-_", true},
  };
  for (const Case& c : cases) EXPECT_EQ(ident_eq(c.a, c.b), c.eq) << c.a << " / " << c.b;
}

TEST(FamilyDisplayName, FamilySpellingComesFromTheCatalog) {
  // Entry order matters, since the first usable id gives the spelling. For tier "max" of "nova-3",
  // "super-nova-3" does not begin with the family, "Nova_3-base" does and gives "Nova_3", so the
  // name is "Nova_3-Max". If just derived models match, the family text itself is used.
  struct Case {
    const char* name;
    std::vector<std::string> entries;  // the last one is the model shown
    const char* shown;
  } cases[] = {
      {"spelling of the first non-derived id",
       {R"({"id":"Nova3-4B-Chat","family":"nova3","tier":"4b"})",
        R"({"id":"nova3-4b","family":"nova3","tier":"4b"})"},
       "Nova3-4B"},
      {"derived models give no spelling",
       {R"({"id":"NOVA3-x","family":"nova3","tier":"4b","derived":true})",
        R"({"id":"x-nova3","family":"nova3","tier":"4b","derived":true})"},
       "nova3-4B"},
      {"trailing separator of the prefix is dropped",
       {R"({"id":"nova3-mini","family":"nova-3","tier":"mini"})",
        R"({"id":"z","family":"nova-3","tier":"pro"})"},
       "nova3-Pro"},
      {"a prefix that does not match moves on to the next model",
       {R"({"id":"super-nova-3","family":"nova-3","tier":"x"})",
        R"({"id":"Nova_3-base","family":"NOVA-3","tier":"x"})",
        R"({"id":"z","family":"nova-3","tier":"max"})"},
       "Nova_3-Max"},
      {"display title wins, trimmed",
       {R"({"id":"a","family":"f","tier":"t","displayTitle":"  Fancy Name "})"},
       "Fancy Name"},
      {"blank display title is ignored",
       {R"({"id":"F-1b","family":"f","tier":"1b","displayTitle":"   "})"},
       "F-1B"},
      {"empty tier shows the id", {R"({"id":"the-id","family":"f"})"}, "the-id"},
      {"empty family shows the id", {R"({"id":"the-id","tier":"7b"})"}, "the-id"},
  };
  for (const Case& c : cases) {
    const auto cat = catalog(c.entries);
    EXPECT_EQ(family_display_name(cat, cat.back()), c.shown) << c.name;
  }
}

// A page names all its models in one walk of the catalog: each name is the one the model gets
// alone, with many families asked at once, the same family asked in two spellings, a family no
// id spells, titled models and models shown by their id.
TEST(FamilyDisplayName, ManyAtOnceGiveEachModelsOwnName) {
  const auto cat = catalog({
      R"({"id":"x-nova3","family":"nova3","tier":"1b","derived":true})",
      R"({"id":"Nova3-4B-Chat","family":"nova3","tier":"4b"})",
      R"({"id":"nova3-1b","family":"NOVA3","tier":"1b"})",
      R"({"id":"super-orb","family":"orb","tier":"pro"})",
      R"({"id":"ORB_2-x","family":"orb","tier":"2x"})",
      R"({"id":"Orb-2","family":"orb","tier":"v2"})",
      R"({"id":"lone","family":"kite","tier":"max"})",
      R"({"id":"t","family":"kite","tier":"t","displayTitle":" Kite Special "})",
      R"({"id":"only-id","tier":"7b"})",
      R"({"id":"Ωmega-7b","family":"ωMEGA","tier":"7b"})",
  });
  // These pointers refer into cat, so cat must outlive them and must not grow.
  std::vector<const data::CatalogModel*> all;
  for (const auto& m : cat) all.push_back(&m);
  std::vector<const data::CatalogModel*> backwards(all.rbegin(), all.rend());
  // Asking in both directions shows that results line up with the request by position and that the
  // spelling still follows catalog order, not the order asked.
  for (const auto* order : {&all, &backwards}) {
    const auto names = family_display_names(cat, *order);
    ASSERT_EQ(names.size(), order->size());
    for (size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(names[i], family_display_name(cat, *(*order)[i])) << (*order)[i]->id;
  }
  const auto names = family_display_names(cat, all);
  // Entry 0 is derived and entry 1 is the first plain id for the family, so "Nova3" also spells
  // entry 2, whose family is written "NOVA3".
  EXPECT_EQ(names[1], "Nova3-4B");
  EXPECT_EQ(names[2], "Nova3-1B");
  EXPECT_EQ(names[3], "ORB-Pro");
  // Neither id of this family begins with "kite", so the family text is used unchanged and just
  // the tier gets its capital.
  EXPECT_EQ(names[6], "kite-Max");
  EXPECT_EQ(names[7], "Kite Special");
  EXPECT_EQ(names[8], "only-id");
  EXPECT_TRUE(family_display_names(cat, {}).empty());
}

TEST(FamilyDisplayName, TierSpellings) {
  // A v followed by digits alone is a version and goes to lower case, so "V12" gives "v12", but
  // "v" and "v1.5" do not qualify. "pro" and "max" get one capital, and the other tiers here go to
  // upper case, where ß becomes SS.
  struct Case {
    const char* tier;
    const char* written;
  } cases[] = {{"V12", "v12"},   {"pro", "Pro"},      {"MAX", "Max"},
               {"8x7b", "8X7B"}, {"v", "V"},          {"4b", "4B"},
               {"v1.5", "V1.5"}, {"größe", "GRÖSSE"}, {"e4b-it", "E4B-IT"}};
  for (const Case& c : cases) {
    const auto cat = catalog({std::string(R"({"id":"q","family":"q","tier":")") + c.tier + "\"}"});
    EXPECT_EQ(family_display_name(cat, cat[0]), std::string("q-") + c.written) << c.tier;
  }
}

}  // namespace
