/*
 * Covers the write modes from their keys, through the models that fit them, to judging a finished
 * answer. A slides answer is searched for its HTML document, and write_outcome turns mode, input
 * and answer into an optional outcome, empty when there is nothing to report. For proofreading,
 * both texts are trimmed and measured against a character limit before they are compared, so the
 * size check outranks equality.
 */
#include "data/write_mode.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using data::write_mode::WriteMode;
using data::write_mode::WriteOutcome;
using Kind = WriteOutcome::Kind;
using data_test::catalog;
namespace wm = data::write_mode;

TEST(WriteMode, FeatureKeysMatchExactly) {
  for (WriteMode m : wm::ALL_MODES) EXPECT_EQ(wm::from_feature_key(wm::feature_key(m)), m);
  // Keys must match exactly, with no case folding and no trimming.
  for (const char* s : {"Proofread", " proofread", "slides ", "", "typst"})
    EXPECT_FALSE(wm::from_feature_key(s)) << s;
  EXPECT_EQ(wm::label(WriteMode::Typeset), i18n::tr("cap.write.mode.typeset"));
}

// A model can write if its category is exactly "write" or its tasks include it. A features array
// then decides alone, so even an empty one overrides subtasks that list the mode. A features value
// that is not an array is ignored, and subtasks count again.
TEST(WriteMode, FitNeedsWritingAndTheFeature) {
  struct Case {
    const char* entry;
    WriteMode mode;
    bool fits;
  } cases[] = {
      {R"({"id":"m","category":"chat","tasks":["write"],"subtasks":["slides"]})", WriteMode::Slides,
       true},
      {R"({"id":"m","category":"chat","tasks":["write"],"subtasks":["slides"],"features":[]})",
       WriteMode::Slides, false},
      {R"({"id":"m","category":"write","features":["proofread"],"subtasks":["slides"]})",
       WriteMode::Slides, false},
      {R"({"id":"m","category":"write","features":["proofread"]})", WriteMode::Proofread, true},
      {R"({"id":"m","category":"chat","features":["proofread"]})", WriteMode::Proofread, false},
      {R"({"id":"m","category":"Write","features":["proofread"]})", WriteMode::Proofread, false},
      {R"({"id":"m","category":"write","features":"general","subtasks":["general"]})",
       WriteMode::General, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wm::fits_write_mode(catalog({c.entry})[0], c.mode), c.fits) << c.entry;
}

// Closed think blocks are dropped, and an unclosed one leaves no result even with HTML inside. A
// fence may stay open and text around the document is cut, but an html element is required: a div
// or a doctype alone is not enough.
TEST(WriteModeSlides, ExtractsTheHtmlDocument) {
  struct Case {
    const char* answer;
    std::optional<std::string_view> html;
  } cases[] = {
      {"<think>plan</think>\nHere:\n```html\n<html><body>Hi</body></html>\n```\nNotes follow.",
       "<html><body>Hi</body></html>"},
      {"<think>still thinking <html></html>", std::nullopt},
      {"<!DOCTYPE html>\n<HTML><BODY>x</BODY></HTML>  ",
       "<!DOCTYPE html>\n<HTML><BODY>x</BODY></HTML>"},
      {"```HTML\n<div>only a div</div>\n```", std::nullopt},
      {"```html\n<html>open fence", "<html>open fence"},
      {"intro <html lang=\"en\"><p>a</p></html>", "<html lang=\"en\"><p>a</p></html>"},
      {"<!doctype html><body>no html element</body>", std::nullopt},
      {"just text", std::nullopt},
      {"<think>a</think><think>b</think> <html>z</html>", "<html>z</html>"},
      {"<THINK>not a tag for us</THINK><html>k</html>", "<html>k</html>"},
  };
  for (const Case& c : cases) EXPECT_EQ(wm::slide_html(c.answer), c.html) << c.answer;
  // The result is a view into the caller's text, not a copy.
  const std::string answer = "x <html>y</html>";
  // Both sides are char pointers, so EXPECT_EQ compares addresses; the offset of 2 skips "x ".
  EXPECT_EQ(wm::slide_html(answer)->data(), answer.data() + 2);
}

TEST(WriteModeOutcome, ModesAndBlankAnswers) {
  struct Case {
    WriteMode mode;
    const char* input;
    const char* output;
    std::optional<Kind> kind;
  } cases[] = {
      {WriteMode::Proofread, "text", " \n\t", Kind::EmptyOutput},
      {WriteMode::General, "text", "", Kind::EmptyOutput},
      {WriteMode::General, "text", "anything", std::nullopt},
      {WriteMode::Typeset, "text", "#set page()", std::nullopt},
      {WriteMode::Slides, "text", "<html>s</html>", std::nullopt},
      {WriteMode::Slides, "text", "a slide outline", Kind::NoSlide},
      {WriteMode::Proofread, "  same text ", "same text\n", Kind::Unchanged},
  };
  for (const Case& c : cases) {
    const auto out = wm::write_outcome(c.mode, c.input, c.output);
    // Has to be fatal: going on with an unexpected outcome would dereference an empty c.kind
    // below.
    ASSERT_EQ(out.has_value(), c.kind.has_value()) << c.output;
    if (out) {
      EXPECT_EQ(out->kind, *c.kind) << c.output;
    }
  }
}

// An edit pairs removed with inserted text, one side being empty for a pure insertion or deletion.
// Neighbouring changes merge, so abc to xyz is one edit, while xy to yx keeps the y and needs two.
// Invalid UTF-8 bytes are compared and returned raw. The split literals keep the b from being read
// as part of the hex escape.
TEST(WriteModeOutcome, ProofreadEditsPerCharacter) {
  using Edits = std::vector<WriteOutcome::Edit>;
  struct Case {
    const char* input;
    const char* output;
    Edits edits;
  } cases[] = {
      {"abc", "abd", {{"c", "d"}}},
      {"ab", "b", {{"a", ""}}},
      {"b", "ab", {{"", "a"}}},
      {"the cat sat", "the hat sat!", {{"c", "h"}, {"", "!"}}},
      {"我爱北京", "我喜欢北京", {{"爱", "喜欢"}}},
      {"xy", "yx", {{"x", ""}, {"", "x"}}},
      {"abc", "xyz", {{"abc", "xyz"}}},
      {"a\xff"
       "b",
       "a\xfe"
       "b",
       {{"\xff", "\xfe"}}},
      {"\xff", "\u00ff", {{"\xff", "\u00ff"}}},
  };
  for (const Case& c : cases) {
    const auto out = wm::write_outcome(WriteMode::Proofread, c.input, c.output);
    ASSERT_TRUE(out) << c.input;
    EXPECT_EQ(out->kind, Kind::Edits) << c.input;
    EXPECT_EQ(out->edits, c.edits) << c.input << " -> " << c.output;
  }
}

TEST(WriteModeOutcome, DiffLimitIsTwelveHundredCharactersPerSide) {
  // Multi-byte characters: the limit counts characters, not bytes.
  std::string at_limit;
  for (size_t i = 0; i < wm::DIFF_LIMIT; ++i) at_limit += "字";
  const std::string over = at_limit + "字";
  // The character takes three bytes in UTF-8, so substr(3) drops exactly one and both texts stay
  // at the limit.
  const std::string changed = "文" + at_limit.substr(3);

  const auto compared = wm::write_outcome(WriteMode::Proofread, at_limit, changed);
  ASSERT_TRUE(compared);
  EXPECT_EQ(compared->kind, Kind::Edits);
  EXPECT_EQ(compared->edits, (std::vector<WriteOutcome::Edit>{{"字", "文"}}));

  // One character too many on either side skips the comparison, and even two equal texts are then
  // not reported as Unchanged.
  for (const auto& [in, out] :
       {std::pair{over, changed}, std::pair{changed, over}, std::pair{over, over}}) {
    const auto skipped = wm::write_outcome(WriteMode::Proofread, in, out);
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->kind, Kind::DiffSkipped);
    EXPECT_TRUE(skipped->edits.empty());
  }
  // Surrounding white space is trimmed before the count.
  const auto padded = wm::write_outcome(WriteMode::Proofread, "  " + at_limit + "\n", at_limit);
  // Untrimmed, the two spaces and the newline would put the input three characters over the limit.
  EXPECT_EQ(padded->kind, Kind::Unchanged);
}

}  // namespace
