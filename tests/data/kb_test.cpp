/*
 * Covers the helpers around indexed knowledge bases: reading indexer progress, wording the
 * remaining time, working out which models a scope needs and which of them can still be
 * downloaded, and settling the target language of a translation. The functions take plain values
 * and are checked against tables, so the cases don't depend on one another. The time text also
 * depends on the global interface language, which its test sets through a guard object.
 */
#include "data/kb.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "test_support.h"

namespace {

using data::kb::KbEntry;
using data::kb::KbIndexProgress;
using data::kb::TranslationLang;
using data::kb::TranslationMeta;
namespace kb = data::kb;

TEST(KbProgress, LastUsableLineWins) {
  const std::string p1 = R"({"type":"progress","files_done":1,"files_total":10})";
  const std::string p2 =
      R"({"type":"progress","files_done":2,"files_total":10,"bytes_done":5,"bytes_total":9,"eta_seconds":30})";
  // A line is passed over when it is cut off, has another type or has a count that is not a whole
  // number of at least 0. With files_done 3.0 on the second line, the result is therefore still 1
  // of 10 from the first. Bad optional fields don't cost the line: they read as 0, or as no value
  // for the eta.
  struct Case {
    const char* name;
    std::string text;
    std::optional<KbIndexProgress> got;
  } cases[] = {
      {"cut-off last line", p1 + "\n" + p2 + "\n" + R"({"type":"progress","files_d)",
       KbIndexProgress{2, 10, 5, 9, 30}},
      {"float count", p1 + "\n" + R"({"type":"progress","files_done":3.0,"files_total":10})" + "\n",
       KbIndexProgress{1, 10, 0, 0, std::nullopt}},
      {"negative count", p1 + "\n" + R"({"type":"progress","files_done":-1,"files_total":10})",
       KbIndexProgress{1, 10, 0, 0, std::nullopt}},
      {"bad optional fields count as absent",
       R"({"type":"progress","files_done":4,"files_total":5,"bytes_done":1.5,"eta_seconds":-2})",
       KbIndexProgress{4, 5, 0, 0, std::nullopt}},
      {"CRLF line ends", p1 + "\r\n" + p2 + "\r\n", KbIndexProgress{2, 10, 5, 9, 30}},
      {"other types skipped",
       p1 + "\n" + R"({"type":"error","files_done":9,"files_total":9})" + "\n" +
           R"({"type":"Progress","files_done":9,"files_total":9})",
       KbIndexProgress{1, 10, 0, 0, std::nullopt}},
      {"empty", "", std::nullopt},
      {"only errors",
       R"({"type":"error","message":"x"})"
       "\n"
       R"({"type":"error"})",
       std::nullopt},
      {"not JSON", "progress 1/10\n\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(KbIndexProgress::last_in(c.text), c.got) << c.name;
}

TEST(KbEta, SecondsThenRoundedUpMinutes) {
  data_test::Lang en(true);
  // Minutes round up, so 61 s gives 2. The largest value checks that rounding does not wrap:
  // adding 59 before dividing by 60 would overflow to 58 and give 0 minutes.
  struct Case {
    uint64_t s;
    const char* key;
    const char* n;
  } cases[] = {{0, "kb.eta_s", "1"},       {59, "kb.eta_s", "59"},
               {60, "kb.eta_min", "1"},    {61, "kb.eta_min", "2"},
               {3600, "kb.eta_min", "60"}, {UINT64_MAX, "kb.eta_min", "307445734561825861"}};
  for (const Case& c : cases)
    EXPECT_EQ(kb::kb_eta_text(c.s), i18n::trf(c.key, {{"n", c.n}})) << c.s;
}

TEST(KbScope, ModelsOfTheScopeOnceEach) {
  const std::vector<KbEntry> kbs{
      {"/a", "ready", "emb-1", 1, 10, false},   {"/b", "ready", "emb-1", 2, 10, false},
      {"/c", "indexing", "emb-2", 3, 0, false}, {"/d", "ready", "", 4, 0, false},
      {"/e", "ready", "emb-3", 5, 1, true},
  };
  // Without an id, the indexing entry /c adds no model and the empty model name of /d is left out.
  // Naming id 3 does return emb-2, although /c is still indexing.
  EXPECT_EQ(kb::kb_scope_models(kbs, std::nullopt), (std::vector<std::string>{"emb-1", "emb-3"}));
  EXPECT_EQ(kb::kb_scope_models(kbs, 3), std::vector<std::string>{"emb-2"});
  EXPECT_TRUE(kb::kb_scope_models(kbs, 4).empty());
  EXPECT_TRUE(kb::kb_scope_models(kbs, 99).empty());
}

TEST(KbMissing, FirstDownloadableMissingModel) {
  const auto cat = data_test::catalog({R"({"id":"e1"})", R"({"id":"e2"})", R"({"id":"e3"})"});
  const std::vector<std::string> needed{"e1", "unknown", "e2", "e3"};
  // "e1" is already there and "unknown" is not in the catalog, so the search goes on to "e2".
  EXPECT_EQ(kb::kb_missing_model(needed, {"e1"}, cat), "e2");
  EXPECT_FALSE(kb::kb_missing_model(needed, {"e1", "e2", "e3"}, cat));
  EXPECT_FALSE(kb::kb_missing_model(needed, {}, {}));
}

TEST(KbTranslate, EffectiveTarget) {
  const auto meta = [](std::vector<std::string> codes) {
    TranslationMeta m;
    for (auto& c : codes) m.langs.push_back(TranslationLang{c, c, c, "", ""});
    return std::optional<TranslationMeta>(m);
  };
  // A chosen code stays if the model lists it. Otherwise "en" is taken if listed, then another
  // language that is not zh: zh and ja with "fr" chosen gives ja. With nothing to move to, the
  // choice stays as it is.
  struct Case {
    std::optional<TranslationMeta> meta;
    const char* chosen;
    const char* target;
  } cases[] = {
      {meta({"zh", "ja"}), "fr", "ja"},
      {meta({"zh"}), "fr", "fr"},
      {meta({"zh", "en", "ja"}), "ja", "ja"},
      {meta({"zh", "en", "ja"}), "fr", "en"},
      {std::nullopt, "de", "de"},
      {TranslationMeta{}, "de", "de"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kb::effective_translate_tgt(c.meta, c.chosen), c.target) << c.chosen;
}

}  // namespace
