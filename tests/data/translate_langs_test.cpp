// The language rules of translation as tables: detection, the pair operations, normalisation when
// the model changes, ordering, grouping, search and names.
#include "data/translate_langs.h"

#include <gtest/gtest.h>

namespace {

using namespace data::translate_langs;
using Opt = std::optional<std::string>;

// Tests rely on positions in this list: index 1 is "en", which one of them erases, and index 8 is
// "eo". New languages therefore belong at the end, and the expected orders below change with them.
TranslationMeta sample() {
  TranslationMeta m;
  m.langs = {
      {"zh", "中文", "Chinese", "zhongwen", "Z"},
      {"en", "英语", "English", "yingyu", "Y"},
      {"fr", "法语", "French", "fayu", "F"},
      {"de", "德语", "German", "deyu", "D"},
      {"ja", "日语", "Japanese", "riyu", "R"},
      {"ru", "俄语", "Russian", "eyu", "E"},
      {"x1", "一号语", "1st Tongue", "yihaoyu", "Y"},
      {"es", "西班牙语", "Spanish", "xibanyayu", "X"},
      {"eo", "世界语", "Ésperanto", "shijieyu", "S"},
  };
  // Holds an unlisted code and a repeated one on purpose: common leaves out "xx" but keeps both
  // "en".
  m.common = {"en", "ja", "xx", "fr", "en"};
  return m;
}

std::vector<std::string> codes(const std::vector<const TranslationLang*>& langs) {
  std::vector<std::string> out;
  for (const auto* l : langs) out.push_back(l->code);
  return out;
}

// The brackets show that a name in a notice came through this callback and not from the language
// list.
std::string name_fn(std::string_view code) { return "<" + std::string(code) + ">"; }

}  // namespace

TEST(TranslateLangs, detect) {
  // Being ASCII is not enough for "en", since digits alone give no result, and a single é is
  // enough to rule it out. Kana is not taken for Chinese.
  const std::pair<const char*, Opt> cases[] = {
      {" \n\t\u3000", std::nullopt}, {"Hello there", "en"},
      {"今天天气很好", "zh"},        {"你好 abc", "zh"},  // 3 × 2 ≥ 3
      {"你 abcd", std::nullopt},  // neither Chinese-dominant nor plain ASCII
      {"Привет", std::nullopt},      {"café", std::nullopt},
      {"こんにちは", std::nullopt},  {"12345", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(detect(text), want) << text;
}

TEST(TranslateLangs, other_side_and_valid_foreign) {
  EXPECT_EQ(other_side("zh", "fr"), "fr");
  EXPECT_EQ(other_side("de", "fr"), "zh");
  const TranslationMeta m = sample();
  TranslationMeta no_en = m;
  // Removes "en" by position, which leaves "fr" as the first language other than zh.
  no_en.langs.erase(no_en.langs.begin() + 1);
  TranslationMeta only_zh;
  only_zh.langs = {{"zh", "中文", "Chinese", "", ""}};
  struct Case {
    const TranslationMeta* meta;
    const char* remembered;
    const char* want;
  };
  const TranslationMeta empty;
  // A remembered code stays if it is listed and is not zh. Otherwise "en" is taken, then the first
  // listed language other than zh, and with neither the code comes back unchanged. The result can
  // therefore still be "zh" when that is the sole language.
  const Case cases[] = {
      {&empty, "xx", "xx"}, {&m, "zh", "en"}, {&no_en, "zh", "fr"}, {&only_zh, "zh", "zh"},
      {&m, "de", "de"},     {&m, "xx", "en"}, {&no_en, "xx", "fr"}, {&only_zh, "xx", "xx"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(valid_foreign(*c.meta, c.remembered), c.want) << c.remembered;
}

TEST(TranslateLangs, swap) {
  struct Case {
    LangPair pair;
    Opt detected;
    LangPair want;
  };
  // A pair is written target first, and an empty source means automatic. The old target becomes
  // the source, and the new target is the old source or, failing that, the detected language. If
  // this equals the old target, the other side is used: zh with zh detected gives the remembered
  // "fr", and de with de gives "zh".
  const Case cases[] = {
      {{"en", std::nullopt}, std::nullopt, {"zh", "en"}},
      {{"zh", std::nullopt}, "zh", {"fr", "zh"}},
      {{"zh", "en"}, std::nullopt, {"en", "zh"}},
      {{"zh", std::nullopt}, "en", {"en", "zh"}},
      {{"de", "de"}, std::nullopt, {"zh", "de"}},  // the candidate equals the old target
  };
  for (const auto& c : cases) EXPECT_EQ(swap(c.pair, c.detected, "fr"), c.want) << c.pair.target;
}

TEST(TranslateLangs, choose) {
  struct Case {
    const char* name;
    LangPair pair;
    bool target_side;
    Opt picked;
    LangPair want;
  };
  // Target and source must never end up equal. Picking the code held by the other side exchanges
  // the two, and when the source is automatic there is nothing to exchange, so the target moves to
  // its other side: "en" picked as source against target "en" gives zh from en, and "zh" against
  // "zh" gives the remembered "fr".
  const Case cases[] = {
      {"target: the source's code exchanges the sides", {"en", "zh"}, true, "zh", {"zh", "en"}},
      {"target: a plain pick", {"en", "zh"}, true, "ja", {"ja", "zh"}},
      {"target: automatic source stays", {"en", std::nullopt}, true, "ja", {"ja", std::nullopt}},
      {"source: the target's code with automatic source",
       {"en", std::nullopt},
       false,
       "en",
       {"zh", "en"}},
      {"source: the target's code exchanges with a set source",
       {"en", "de"},
       false,
       "en",
       {"de", "en"}},
      {"source: zh while the target is zh and automatic",
       {"zh", std::nullopt},
       false,
       "zh",
       {"fr", "zh"}},
      {"source: automatic keeps the target",
       {"en", "zh"},
       false,
       std::nullopt,
       {"en", std::nullopt}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose(c.pair, c.target_side, c.picked, "fr"), c.want) << c.name;
}

TEST(TranslateLangs, normalize) {
  const TranslationMeta m = sample();
  TranslationMeta empty;
  struct Case {
    const char* name;
    const TranslationMeta* meta;
    LangPair pair;
    LangPair want;
    std::optional<Notice> notice;
  };
  // The target is settled before the source. With ko from en, the target moves to "en", the source
  // now equals it and is dropped, and one notice reports the target alone. An empty list offers
  // nothing to move to, so an unlisted target stays, but the source is still dropped.
  const Case cases[] = {
      {"valid stays", &m, {"en", "zh"}, {"en", "zh"}, std::nullopt},
      {"a missing source is dropped",
       &m,
       {"en", "ko"},
       {"en", std::nullopt},
       Notice{"<ko>", std::nullopt}},
      {"a missing target moves to en", &m, {"ko", "zh"}, {"en", "zh"}, Notice{"<ko>", "<en>"}},
      {"the target notice wins", &m, {"ko", "th"}, {"en", std::nullopt}, Notice{"<ko>", "<en>"}},
      {"a source equal to the moved target goes",
       &m,
       {"ko", "en"},
       {"en", std::nullopt},
       Notice{"<ko>", "<en>"}},
      {"an empty list keeps the target, drops the source",
       &empty,
       {"ko", "zh"},
       {"ko", std::nullopt},
       Notice{"<zh>", std::nullopt}},
  };
  for (const auto& c : cases) {
    const auto out = normalize(*c.meta, c.pair, name_fn);
    EXPECT_EQ(out.pair, c.want) << c.name;
    EXPECT_EQ(out.notice, c.notice) << c.name;
  }
}

TEST(TranslateLangs, order_groups_and_common) {
  const TranslationMeta m = sample();
  EXPECT_EQ(codes(sorted(m.langs, true)),
            (std::vector<std::string>{"x1", "zh", "en", "fr", "de", "ja", "ru", "es", "eo"}));
  const auto key = key_of(m.langs[8], true);
  EXPECT_EQ(key.key, "ésperanto");  // lower-cased beyond ASCII
  EXPECT_EQ(key.letter, "#");       // not an ASCII letter

  // A header row has no language. Headers appear where the letter changes from one row to the next
  // and are not merged, which is why "#" occurs twice.
  std::vector<std::string> rows;
  for (const Row& r : all_rows(m, true))
    rows.push_back(r.lang ? r.lang->code : "[" + r.header + "]");
  // Byte order puts the accented name last, under "#" again.
  EXPECT_EQ(rows,
            (std::vector<std::string>{"[#]", "x1", "[C]", "zh", "[E]", "en", "[F]", "fr", "[G]",
                                      "de", "[J]", "ja", "[R]", "ru", "[S]", "es", "[#]", "eo"}));

  // In the Chinese view the letters come from the initial of each language, so without them no
  // header is made.
  TranslationMeta no_initials = m;
  for (auto& l : no_initials.langs) l.initial.clear();
  for (const Row& r : all_rows(no_initials, false)) EXPECT_NE(r.lang, nullptr);

  std::vector<std::string> zh_rows;
  for (const Row& r : all_rows(m, false))
    zh_rows.push_back(r.lang ? r.lang->code : "[" + r.header + "]");
  EXPECT_EQ(zh_rows.front(), "[D]");  // deyu sorts first by pinyin
  EXPECT_EQ(codes(common(m)), (std::vector<std::string>{"en", "ja", "fr", "en"}));
}

TEST(TranslateLangs, search_and_names) {
  const TranslationMeta m = sample();
  struct Case {
    const char* query;
    bool english;
    std::vector<std::string> want;
  };
  // The query is trimmed and lower-cased beyond ASCII, and a blank one finds nothing instead of
  // everything. Matches come in the order of the sorted list, not by how well they fit.
  const Case cases[] = {
      {"   ", true, {}},
      {"法", false, {"fr"}},
      {" FRE ", true, {"fr"}},
      {"ench", true, {"fr"}},  // names match anywhere
      {"d", true, {"de"}},     // codes match only at their start: "de", not "zh"'s names
      // "e" is in most names; "es" comes in by its code and "ru" by its pinyin "eyu", although
      // neither "spanish" nor "russian" has an e.
      {"e", true, {"x1", "zh", "en", "fr", "de", "ja", "ru", "es", "eo"}},
      {"xi ban", false, {"es"}},  // pinyin compared without the spaces
      {"ésp", true, {"eo"}},
      {"zz", true, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(codes(search(m, c.query, c.english)), c.want) << c.query;
  EXPECT_EQ(name_of(m, "fr", true), "French");
  EXPECT_EQ(name_of(m, "fr", false), "法语");
  // An unlisted code is its own name, so the caller gets something to show.
  EXPECT_EQ(name_of(m, "ko", true), "ko");
}
