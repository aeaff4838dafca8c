/*
 * Checks the UTF-8 text helpers, above all on bytes that are not valid UTF-8, which must come
 * through unchanged. The last test feeds extremely nested JSON to three parsers and expects no
 * result from them.
 */
#include "data/text.h"

#include <gtest/gtest.h>

#include "data/catalog.h"
#include "data/engine_defaults.h"
#include "data/kb.h"

namespace {

namespace tx = data::text;

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {" \t\n a b \r\n", "a b"},
      {"\u3000全角\u3000", "全角"},
      {"\u00a0x\u2028\u0085", "x"},
      {"\u200bzero-width\u200b", "\u200bzero-width\u200b"},  // not white space
      {"   ", ""},
      {"", ""},
      {"\xff bad \xfe", "\xff bad \xfe"},
      {"x \x80", "x \x80"},
      {"\x80\u3000 ", "\x80"},
      {" 😀\u2003", "😀"},
      {"a \xe3\x80", "a \xe3\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(tx::trim(c.in), c.out) << c.in;
}

TEST(Text, CharactersRejoinToTheSameBytes) {
  // Besides valid text, the samples hold a cut-off sequence, an overlong form and an encoded
  // surrogate.
  for (std::string s : {std::string("a字😀b"), std::string("\xe5\xad"), std::string("x\xc0\xafy"),
                        std::string("\xed\xa0\x80z")}) {
    std::string joined;
    for (auto c : tx::chars(s)) joined += c;
    EXPECT_EQ(joined, s);
  }
  EXPECT_EQ(tx::char_count("a字😀b"), 4u);
  EXPECT_EQ(tx::char_count("\xe5\xad"), 2u);  // a cut-off sequence counts byte by byte
}

TEST(Text, CaseMapping) {
  EXPECT_EQ(tx::to_lower("NOVA Ärger ΩΣ Ж İ"), "nova ärger ωσ ж i\u0307");
  EXPECT_EQ(tx::to_upper("größe ǆ"), "GRÖSSE ǆ");  // titlecase digraphs are left as they are
  EXPECT_EQ(tx::to_upper("\xff"), "\xff");
}

TEST(Text, DeeplyNestedRepliesAreHandledWithoutCrashing) {
  // At 100000 levels, a parser that recurses once per level could exhaust the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_TRUE(data::catalog::models_from_json(deep).empty());
  EXPECT_TRUE(data::catalog::models_from_json(R"({"models":[)" + deep + "]}").empty());
  EXPECT_FALSE(data::engine_defaults::EngineDefaults::parse(R"({"abilities":)" + deep + "}"));
  EXPECT_FALSE(data::kb::KbIndexProgress::last_in(deep));
}

}  // namespace
