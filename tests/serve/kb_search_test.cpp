/*
 * Feeds hand-written replies to parse, which takes the success flag of an engine run, its standard
 * output and its standard error, and compares what comes back. A successful run must yield hits,
 * skipped folders and optional timings. A failed one yields either the updating state, as an
 * ordinary value, or an error message drawn from standard error. The last test covers the display
 * names derived from folder and file paths.
 */
#include "serve/kb_search.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "texts/i18n.h"

namespace kb_search_test {

namespace {

using serve::kb_search::KbSearchOut;
using serve::kb_search::parse;
using serve::kb_search::SearchHit;
using serve::kb_search::SkippedKb;

// Hits and skipped entries are compared whole, so a row also pins the fields its JSON leaves out:
// a hit with just a file gets an empty snippet, kb 0, score 0, no vector score, matchedVector true
// and matchedKeyword false.
TEST(KbSearchParse, successful_replies_read_hits_and_skipped_with_their_defaults) {
  struct Case {
    const char* name;
    const char* out;
    std::vector<SearchHit> hits;
    std::vector<SkippedKb> skipped;
  };
  // A value of the wrong type falls back to the default and does not fail the reply: kb 1.5 reads
  // as 0, and matchedKeyword 1 stays false. An entry goes only when nothing usable is left, as
  // with folder 2 and kb "4".
  const Case cases[] = {
      {"missing skipped gives none", R"({"hits": []})", {}, {}},
      {"hit without file is dropped, defaults fill the rest",
       R"({"hits": [{"snippet": "x"}, {"file": "/a/b.md"}]})",
       {SearchHit{"/a/b.md", "", 0, 0.0f, std::nullopt, true, false}},
       {}},
      {"integer score, vectorScore 0 stays 0, flags read",
       R"({"hits": [{"file": "f", "score": 1, "vectorScore": 0, "matchedVector": false,
                     "matchedKeyword": true, "kb": 7, "snippet": "s"}]})",
       {SearchHit{"f", "s", 7, 1.0f, 0.0f, false, true}},
       {}},
      {"flags of the wrong type count as absent",
       R"({"hits": [{"file": "f", "matchedVector": "no", "matchedKeyword": 1, "kb": 1.5}]})",
       {SearchHit{"f", "", 0, 0.0f, std::nullopt, true, false}},
       {}},
      {"skipped needs a folder or an id",
       R"({"hits": [], "skipped": [{"folder": "/x/"}, {"kb": 3}, {"other": 1}, {"folder": 2, "kb": "4"}]})",
       {},
       {SkippedKb{"/x/", 0}, SkippedKb{"", 3}}},
      {"skipped that is no array gives none", R"({"hits": [], "skipped": {"kb": 1}})", {}, {}},
  };
  for (const auto& c : cases) {
    const auto r = parse(true, c.out, "");
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->hits, c.hits) << c.name;
    EXPECT_EQ(r->skipped, c.skipped) << c.name;
    EXPECT_FALSE(r->updating) << c.name;
  }
}

TEST(KbSearchParse, timings_come_from_the_reply_when_present) {
  const auto with = parse(true, R"({"hits": [], "timings": {"total_ms": 5}})", "");
  ASSERT_TRUE(with);
  // Timings::parse is given an object that still holds the "timings" key, not the inner object.
  EXPECT_EQ(with->timings, vestral_desktop::timings::Timings::parse(
                               nlohmann::json::parse(R"({"timings": {"total_ms": 5}})")));
  const auto without = parse(true, R"({"hits": []})", "");
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->timings);
}

TEST(KbSearchParse, failures_read_the_updating_refusal_or_the_cleaned_standard_error) {
  struct Case {
    const char* name;
    bool success;
    const char* out;
    const char* err;
    std::optional<i18n::Message> error;  // none: the updating refusal
  };
  // The general message stands in when standard error holds no words, and when a successful run
  // printed no usable reply.
  const auto bad = i18n::Message::tr("serve.err.bad_response");
  // White space around the text and the "Error:" prefix go, inner line breaks stay. The byte 0xFF
  // is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD.
  const Case cases[] = {
      {"updating envelope", false, R"({"error": {"code": "kb_updating"}})", "Error: busy", {}},
      {"other code uses stderr", false, R"({"error": {"code": "other"}})", "Error: boom\n",
       i18n::Message::verbatim("boom")},
      {"error that is no object", false, R"({"error": "kb_updating"})", "x",
       i18n::Message::verbatim("x")},
      {"multi-line stderr kept whole", false, "", "  Error:  first line\nsecond line\n\n",
       i18n::Message::verbatim("first line\nsecond line")},
      {"bare Error:", false, "", "Error:   \n", bad},
      {"only white space", false, "", " \n\t", bad},
      {"no Error: prefix", false, "not json", "warning: slow\n",
       i18n::Message::verbatim("warning: slow")},
      {"invalid bytes replaced", false, "", "Error: a\xff",
       i18n::Message::verbatim("a\xEF\xBF\xBD")},
      {"success without JSON", true, "nope", "", bad},
      {"success without hits array", true, R"({"hits": {}})", "", bad},
  };
  for (const auto& c : cases) {
    const auto r = parse(c.success, c.out, c.err);
    // The updating refusal comes back as a value although the run failed, with every other field
    // at its default.
    if (!c.error) {
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(*r, KbSearchOut{.updating = true}) << c.name;
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), *c.error) << c.name;
  }
}

// A name is the last part of the path, ignoring a closing slash. Without a folder the id is shown
// in brackets; "/" has no last part and stays, and a path that is not valid UTF-8 is returned
// whole.
TEST(KbSearchNames, skipped_and_hit_names_fall_back_as_the_views_need) {
  EXPECT_EQ((SkippedKb{"/home/u/notes/", 1}).name(), "notes");
  EXPECT_EQ((SkippedKb{"", 12}).name(), "[12]");
  EXPECT_EQ((SkippedKb{"/", 2}).name(), "/");
  EXPECT_EQ((SkippedKb{"/x/\xff", 2}).name(), "/x/\xff");
  EXPECT_EQ(serve::kb_search::hit_name("/a/b/c.md"), "c.md");
  EXPECT_EQ(serve::kb_search::hit_name("/a/\xfe.md"), "/a/\xfe.md");
  EXPECT_EQ(serve::kb_search::hit_name("plain.txt"), "plain.txt");
}

}  // namespace

}  // namespace kb_search_test
