// The built-in example lists and the pick that never repeats: the counts and shapes of the lists,
// the pick rule over the clock (one-entry lists, stored indexes beyond the list), and consecutive
// fills of every kind in both languages.
#include "app/examples/examples.h"

#include <gtest/gtest.h>

#include <set>

#include "texts/i18n.h"

namespace {

using namespace vestral_desktop::app::examples;

}  // namespace

TEST(Examples, lists_have_their_counts_and_distinct_texts) {
  struct Case {
    uint8_t kind;
    size_t zh;
    size_t en;
  };
  const Case cases[] = {{IMAGE, 11, 9}, {VIDEO, 5, 2},    {TRANSLATE, 12, 12}, {CHAT, 8, 9},
                        {VISION, 9, 8}, {SEARCH, 10, 10}, {TTS, 10, 9},        {SCIENCE, 5, 5}};
  for (const auto& c : cases) {
    for (bool en : {false, true}) {
      const auto l = list(c.kind, en);
      EXPECT_EQ(l.size(), en ? c.en : c.zh) << int(c.kind) << en;
      EXPECT_EQ(std::set<std::string_view>(l.begin(), l.end()).size(), l.size()) << int(c.kind);
    }
  }
  EXPECT_TRUE(list(8, true).empty());
  EXPECT_EQ(list(TRANSLATE, false)[0], "今天天气很好，我们下午去公园散步吧。");

  const std::pair<uint8_t, size_t> shapes[] = {{MUSIC, 2}, {DECISION, 3}};
  const size_t counts[2][2] = {{2, 5}, {9, 7}};
  for (const auto& [kind, fields] : shapes)
    for (bool en : {false, true}) {
      const auto groups = group_list(kind, en);
      EXPECT_EQ(groups.size(), counts[kind][en]);
      for (const auto& g : groups) EXPECT_EQ(g.size(), fields);
    }
  EXPECT_EQ(group_list(MUSIC, true)[0][0], "upbeat pop, piano, drums, male vocals, bright");
  EXPECT_EQ(group_list(DECISION, true)[0][2], "Saturday\nSunday");
  for (bool en : {false, true})
    for (const auto& g : group_list(MUSIC, en)) {
      EXPECT_TRUE(g[1].starts_with("[verse]\n"));
      EXPECT_NE(g[1].find("\n[chorus]\n"), std::string_view::npos);
    }
}

TEST(Examples, next_index_rule) {
  struct Case {
    const char* name;
    uint64_t clock;
    size_t length;
    std::optional<size_t> avoid;
    size_t want;
  };
  const Case cases[] = {
      {"empty list", 7, 0, std::nullopt, 0},
      {"one entry with the entry to avoid: no division by zero", 7, 1, 0, 0},
      {"nothing to avoid", 7, 5, std::nullopt, 2},
      {"below the avoided index", 7, 5, 4, 3},
      {"at the avoided index moves past it", 6, 5, 2, 3},
      {"an avoided index beyond the list is a plain pick", 10, 9, 10, 1},
      {"clock 0 with the first avoided", 0, 5, 0, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(next_index(c.clock, c.length, c.avoid), c.want) << c.name;
  for (size_t n = 2; n < 13; ++n)
    for (size_t d = 0; d < n; ++d)
      for (uint64_t clock = 0; clock < 3 * n; ++clock) ASSERT_NE(next_index(clock, n, d), d);
}

TEST(Examples, consecutive_fills_never_repeat_and_a_foreign_index_is_safe) {
  for (uint8_t kind = 0; kind < KINDS; ++kind)
    for (bool en : {false, true}) {
      std::string current;
      for (int i = 0; i < 40; ++i) {
        const auto next = next_example(kind, en, current);
        ASSERT_TRUE(next.has_value());
        EXPECT_NE(*next, current) << int(kind) << en;
        current = *next;
      }
      // The user's own text: the next example still differs from the one written last.
      const auto last = list(kind, en)[LAST[kind] - 1];
      EXPECT_NE(*next_example(kind, en, "my own words"), last);
    }
  // Index 10 of the Chinese image list, used with the nine English examples.
  LAST[IMAGE] = 11;
  const auto picked = next_example(IMAGE, true, "");
  ASSERT_TRUE(picked.has_value());
  const auto en = list(IMAGE, true);
  EXPECT_NE(std::find(en.begin(), en.end(), *picked), en.end());
  EXPECT_LE(LAST[IMAGE].load(), en.size());

  // Two-entry lists alternate.
  std::string_view previous;
  for (int i = 0; i < 6; ++i) {
    const auto g = next_group(MUSIC, false, previous);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_NE(g[0], previous);
    previous = group_list(MUSIC, false)[groups::LAST[MUSIC] - 1][0];
  }
}

TEST(Examples, placeholders_record_what_they_show) {
  i18n::EN = true;
  const auto text = pick_placeholder(SEARCH, true);
  ASSERT_TRUE(text.has_value());
  const auto shown = list(SEARCH, true)[LAST[SEARCH] - 1];
  EXPECT_EQ(*text, "e.g. " + std::string(shown));
  // A fill into the still empty input never writes the example shown.
  EXPECT_NE(*next_example(SEARCH, true, ""), shown);
  const auto g = group_placeholders(true);
  EXPECT_TRUE(g[0].starts_with("e.g. "));
  EXPECT_TRUE(g[1].starts_with("e.g. "));
  EXPECT_EQ(g[2], group_list(DECISION, true)[groups::LAST[DECISION] - 1][2]);
}
