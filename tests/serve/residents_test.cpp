/*
 * Checks how the replies to several unload calls become one merged document, how such a document
 * becomes the note lines a user reads, and how a residency reply is parsed. The cases feed literal
 * JSON and need no engine running. The note lines depend on the global language flag, so that case
 * sets it before each build.
 */
#include "serve/residents.h"

#include <gtest/gtest.h>

#include "texts/i18n.h"

using namespace serve::residents;
using nlohmann::ordered_json;

namespace {
std::string upper(const std::string& s) {
  std::string out = s;
  // The cast to unsigned char matters: toupper is undefined for a negative char, which a byte of
  // non-ASCII text can be.
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

TEST(UnloadMerge, keeps_key_order_and_collects_errors) {
  // The third reply's "unloaded" is no array, so it adds nothing, while its "draining" still
  // counts.
  const std::vector<Outcome> outcomes = {
      ordered_json::parse(R"({"unloaded": ["a"], "skipped": [{"id": "b", "reason": "pinned"}]})"),
      std::unexpected(i18n::Message::verbatim("boom")),
      ordered_json::parse(R"({"draining": [{"id": "c"}], "unloaded": "not an array"})"),
  };
  const auto merged = merge_unload_outcomes(outcomes);
  ASSERT_TRUE(merged);
  EXPECT_EQ(
      merged->dump(),
      R"({"ok":true,"unloaded":["a"],"draining":[{"id":"c"}],"skipped":[{"id":"b","reason":"pinned"}],"errors":["boom"]})");
}

TEST(UnloadMerge, only_total_failure_is_an_error) {
  EXPECT_EQ(merge_unload_outcomes({std::unexpected(i18n::Message::verbatim("first")),
                                   std::unexpected(i18n::Message::tr("serve.err.bad_response"))})
                .error(),
            i18n::Message::verbatim("first"));
  // No outcomes at all is a success with empty lists, not a total failure.
  const auto empty = merge_unload_outcomes({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->dump(), R"({"ok":true,"unloaded":[],"draining":[],"skipped":[],"errors":[]})");
}

TEST(UnloadNotes, groups_in_order_with_the_language_separator) {
  const auto reply = ordered_json::parse(R"({"ok": true,
    "unloaded": ["a", {"id": "b"}, 7, "c"], "draining": ["d"],
    "skipped": [{"id": "e", "reason": "pinned"}, {"id": "f"}, {"id": "g", "reason": 1}],
    "errors": ["oops", 3]})");
  i18n::EN = false;
  auto lines = unload_note_lines(reply, upper);
  // Skipped models split in two: e, "pinned", is kept; f without a reason and g with a numeric one
  // come later. The bare numbers 7 and 3 are dropped.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].to_text(), i18n::trf("engine.res.done", {{"m", "A、B、C"}}));
  EXPECT_EQ(lines[1].to_text(), i18n::trf("engine.res.after_this", {{"m", "D"}}));
  EXPECT_EQ(lines[2].to_text(), i18n::trf("engine.res.kept", {{"m", "E"}}));
  EXPECT_EQ(lines[3].to_text(), i18n::trf("engine.res.later", {{"m", "F、G"}}));
  EXPECT_EQ(lines[4].to_text(), i18n::trf("engine.res.failed", {{"e", "oops"}}));
  // A line already made follows a language switch; the names keep the separator they were
  // joined with.
  i18n::EN = true;
  EXPECT_EQ(lines[4].to_text(), i18n::trf("engine.res.failed", {{"e", "oops"}}));
  lines = unload_note_lines(reply, upper);
  EXPECT_EQ(lines[0].to_text(), i18n::trf("engine.res.done", {{"m", "A, B, C"}}));
  // The flag outlives this case, so it is set back to false.
  i18n::EN = false;
}

TEST(Residency, both_texts_required) {
  EXPECT_EQ(parse_residency(R"({"residency": "auto", "residency_effective": "keep"})"),
            (Residency{"auto", "keep"}));
  // A missing text and one of the wrong type both give no value.
  EXPECT_FALSE(parse_residency(R"({"residency": "auto"})"));
  EXPECT_FALSE(parse_residency(R"({"residency": "auto", "residency_effective": 1})"));
}
