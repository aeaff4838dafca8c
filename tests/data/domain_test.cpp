/*
 * Pins down how a Domain becomes a category string, a label, a default model, an installed state
 * and a place in the listing. Model lookups run in two ways here: with an unloaded EngineDefaults
 * the answer comes from the order of the catalog and the caller's installed set, while a loaded
 * table decides alone, even when it names no model. Most catalogs are small and built in the test,
 * so the expected id can be read off the entries next to it.
 */
#include "data/domain.h"

#include <gtest/gtest.h>

#include "data/engine_defaults.h"
#include "test_support.h"

namespace {

using data::domain::Domain;
using data::domain::InstalledSet;
using data::engine_defaults::EngineDefaults;
using data_test::catalog;
namespace dm = data::domain;

// Not the same as a loaded table with no entries: this one makes lookups fall back to the catalog,
// whereas a loaded one answers "no model" for a capability it lacks.
const EngineDefaults NOT_LOADED{};

// Takes only the abilities array and wraps it into a whole reply. A reply that fails to parse is
// recorded as a failure and replaced by an unloaded table, because a helper that returns a value
// cannot use a fatal ASSERT.
EngineDefaults loaded(const char* abilities) {
  auto t = EngineDefaults::parse(std::string(R"({"abilities":)") + abilities + "}");
  EXPECT_TRUE(t) << abilities;
  return t.value_or(EngineDefaults{});
}

// Casting 0 to 15 relies on the enumerators being contiguous from zero, so a new domain also means
// raising the bound here and in the listing test.
TEST(Domain, KeysRoundTripAndCategoriesMatchExactly) {
  for (size_t i = 0; i < 16; ++i) {
    const auto d = static_cast<Domain>(i);
    EXPECT_EQ(dm::for_category(dm::key(d)), d) << dm::key(d);
  }
  // Near misses: wrong case, stray spaces, and "search" and "code", which appear in the display
  // name keys of embed and code_agent but are not their categories.
  for (const char* s : {"Chat", " chat", "search", "", "code", "chat "})
    EXPECT_FALSE(dm::for_category(s)) << s;
  EXPECT_EQ(dm::for_category("embed"), Domain::embed);
  // Sharing a page title does not merge categories: life_science is titled with the research name,
  // yet research does not accept its models.
  EXPECT_FALSE(dm::accepts_category(Domain::chat, "code_agent"));
  EXPECT_FALSE(dm::accepts_category(Domain::research, "life_science"));
  EXPECT_TRUE(dm::accepts_category(Domain::code_agent, "code_agent"));
}

TEST(Domain, ListingOrderPutsDecisionBeforeDuplex) {
  const auto& all = dm::ALL;
  // An absent domain yields the size of the list rather than a negative number, so it still fails
  // the equality checks below.
  const auto pos = [&](Domain d) { return std::find(all.begin(), all.end(), d) - all.begin(); };
  EXPECT_EQ(pos(Domain::decision), 11);
  EXPECT_EQ(pos(Domain::duplex), 12);
  // The listing order differs from the enum order, so a copy is sorted and compared value by
  // value, leaving the order under test alone.
  std::vector<Domain> sorted(all.begin(), all.end());
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(sorted[i], static_cast<Domain>(i));  // each once
}

// Both sides go through i18n::tr, so what is fixed is which key a domain uses, not its wording.
// The name and the page title are separate mappings: code_agent has its own name but the general
// page title.
TEST(Domain, NamesAndPageTitlesFoldCapabilities) {
  data_test::Lang en(true);
  EXPECT_EQ(dm::name(Domain::embed), i18n::tr("cap.name.search"));
  EXPECT_EQ(dm::name(Domain::code_agent), i18n::tr("cap.name.code"));
  EXPECT_EQ(dm::page_title(Domain::code_agent), i18n::tr("caps.general_name"));
  EXPECT_EQ(dm::page_title(Domain::life_science), i18n::tr("cap.name.research"));
  EXPECT_EQ(dm::page_title(Domain::music), i18n::tr("caps.media_name"));
  EXPECT_EQ(dm::page_title(Domain::ocr), dm::page_title(Domain::vision));
}

// The rule is the first entry of the exact category that is neither companion nor derived, except
// that a fast variant holds the place only until a regular entry turns up. So f (fast) then r
// gives r, but f (fast), c (companion), d (derived) gives f. No fit gives an empty id.
TEST(DomainModel, FirstFitOverTheCatalogBeforeDefaultsLoad) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    const char* expected;
  } cases[] = {
      {"fast variant gives way to a later regular model",
       {R"({"id":"f","category":"asr","fastVariant":true})", R"({"id":"r","category":"asr"})"},
       "r"},
      {"all fast variants: the first stays",
       {R"({"id":"f1","category":"asr","fastVariant":true})",
        R"({"id":"f2","category":"asr","fastVariant":true})"},
       "f1"},
      {"companion or derived after a fast variant does not replace it",
       {R"({"id":"f","category":"asr","fastVariant":true})",
        R"({"id":"c","category":"asr","companion":true})",
        R"({"id":"d","category":"asr","derived":true})"},
       "f"},
      {"companion and derived are never chosen",
       {R"({"id":"c","category":"asr","companion":true})",
        R"({"id":"d","category":"asr","derived":true})", R"({"id":"r","category":"asr"})"},
       "r"},
      {"regular first model wins over later ones",
       {R"({"id":"a","category":"asr"})", R"({"id":"b","category":"asr"})"},
       "a"},
      {"other categories do not count",
       {R"({"id":"x","category":"tts"})", R"({"id":"y","category":"Asr"})"},
       ""},
      {"empty catalog", {}, ""},
  };
  for (const Case& c : cases) {
    const auto cat = catalog(c.entries);
    EXPECT_EQ(dm::domain_model(Domain::asr, NOT_LOADED, cat), c.expected) << c.name;
  }
}

TEST(DomainModel, LoadedDefaultsDecideWithoutTheCatalog) {
  const auto cat =
      catalog({R"({"id":"cat-asr","category":"asr"})", R"({"id":"cat-chat","category":"chat"})"});
  // The asr entry has a slot but no run_id, chat has both, and tts has no entry at all. The first
  // and last both yield an empty id, although the catalog could offer cat-asr for asr.
  const auto t =
      loaded(R"([{"ability":"asr","slot":"asr"},{"ability":"chat","slot":"chat","run_id":"eng-chat",
                           "model_installed":true}])");
  EXPECT_EQ(dm::domain_model(Domain::asr, t, cat), "");
  EXPECT_EQ(dm::domain_model(Domain::chat, t, cat), "eng-chat");
  EXPECT_EQ(dm::domain_model(Domain::tts, t, cat), "");
  // The two sets contradict the table on purpose: chat counts as installed with an empty set
  // because of its model_installed flag, and asr does not even though its catalog model is in the
  // set.
  const InstalledSet none;
  const InstalledSet all{"cat-asr", "cat-chat", "eng-chat"};
  EXPECT_TRUE(dm::domain_installed(Domain::chat, t, none, cat));
  EXPECT_FALSE(dm::domain_installed(Domain::asr, t, all, cat));
  EXPECT_FALSE(dm::domain_installed(Domain::tts, t, all, cat));
}

TEST(DomainModel, InstalledBeforeDefaultsLoadUsesTheInstalledSet) {
  const auto cat = catalog({R"({"id":"a","category":"asr"})"});
  EXPECT_TRUE(dm::domain_installed(Domain::asr, NOT_LOADED, {"a"}, cat));
  EXPECT_FALSE(dm::domain_installed(Domain::asr, NOT_LOADED, {"b"}, cat));
  // With an empty catalog each domain resolves to the empty id, which this set contains. A bare
  // membership test would report every domain as installed, so an empty id has to be ruled out
  // first.
  for (Domain d : dm::ALL) EXPECT_FALSE(dm::domain_installed(d, NOT_LOADED, {""}, {}));
}

// A write mode is resolved like a domain, but among the write models whose features list it.
// General fits both models and takes w1, the earlier one; Proofread fits only w2; Slides fits none
// and so is not installed whatever the set holds.
TEST(DomainModel, WriteModeInstalled) {
  const auto cat =
      catalog({R"({"id":"w1","category":"write","features":["general"]})",
               R"({"id":"w2","category":"write","features":["proofread","general"]})"});
  using data::write_mode::WriteMode;
  EXPECT_TRUE(dm::write_mode_installed(WriteMode::General, NOT_LOADED, {"w1"}, cat));
  EXPECT_FALSE(
      dm::write_mode_installed(WriteMode::General, NOT_LOADED, {"w2"}, cat));  // first fit is w1
  EXPECT_TRUE(dm::write_mode_installed(WriteMode::Proofread, NOT_LOADED, {"w2"}, cat));
  EXPECT_FALSE(dm::write_mode_installed(WriteMode::Slides, NOT_LOADED, {"w1", "w2"}, cat));

  // Once loaded, the feature entries decide: proofread is installed by its flag with an empty set,
  // general lacks the flag, and slides has no entry, so having w1 and w2 installed does not help
  // either.
  const auto t = loaded(R"([{"ability":"write","slot":"write","features":[
      {"feature":"proofread","slot":"wp","model_installed":true},{"feature":"general","slot":"wg"}]}])");
  EXPECT_TRUE(dm::write_mode_installed(WriteMode::Proofread, t, {}, cat));
  EXPECT_FALSE(dm::write_mode_installed(WriteMode::General, t, {"w1", "w2"}, cat));
  EXPECT_FALSE(dm::write_mode_installed(WriteMode::Slides, t, {"w1", "w2"}, cat));
}

TEST(DomainForModel, FindsEachCapabilityInTheGivenOrder) {
  const auto cat =
      catalog({R"({"id":"m","category":"chat"})", R"({"id":"m","category":"code_agent"})",
               R"({"id":"n","category":"asr"})"});
  // The result is an index into the list passed in, not a Domain, so a caller can resume at index
  // + 1 and find further capabilities run by the same model. Test the optional for presence, since
  // index 0 is a valid hit.
  const auto first = dm::for_model(dm::ALL, 0, "m", NOT_LOADED, cat);
  ASSERT_TRUE(first);
  EXPECT_EQ(dm::ALL[*first], Domain::chat);
  const auto second = dm::for_model(dm::ALL, *first + 1, "m", NOT_LOADED, cat);
  ASSERT_TRUE(second);
  EXPECT_EQ(dm::ALL[*second], Domain::code_agent);
  EXPECT_FALSE(dm::for_model(dm::ALL, *second + 1, "m", NOT_LOADED, cat));
  EXPECT_FALSE(dm::for_model(dm::ALL, 0, "", NOT_LOADED, cat));  // capabilities with no model

  // Both capabilities run x, so the hit depends on the list alone: decision stands at 11 in ALL
  // and duplex at 12.
  const auto t = loaded(R"([{"ability":"decision","slot":"d","run_id":"x"},
                           {"ability":"duplex","slot":"dx","run_id":"x"}])");
  const auto hit = dm::for_model(dm::ALL, 0, "x", t, cat);
  ASSERT_TRUE(hit);
  EXPECT_EQ(dm::ALL[*hit], Domain::decision);
  // The catalog still lists m under chat and code_agent, but a loaded table that never names it
  // gives no match.
  EXPECT_FALSE(dm::for_model(dm::ALL, 0, "m", t, cat));
}

TEST(DomainShown, ImageAndDecisionNeedAnEnginePick) {
  using V = std::vector<Domain>;
  // The vectors are compared in order, so this is the display order as well as the set shown
  // without a table. Image and then decision go after these seven.
  const V seven{Domain::translate, Domain::asr,   Domain::ocr,     Domain::chat,
                Domain::write,     Domain::embed, Domain::research};
  EXPECT_EQ(dm::shown_capabilities(NOT_LOADED), seven);
  V with_image = seven;
  with_image.push_back(Domain::image);
  // An entry with just a slot is enough to show image; it needs no run_id and no installed model.
  EXPECT_EQ(dm::shown_capabilities(loaded(R"([{"ability":"image","slot":"image"}])")), with_image);
  V both = with_image;
  both.push_back(Domain::decision);
  EXPECT_EQ(dm::shown_capabilities(
                loaded(R"([{"ability":"image","slot":"i"},{"ability":"decision","slot":"d"}])")),
            both);
}

}  // namespace
