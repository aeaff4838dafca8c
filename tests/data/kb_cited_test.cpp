/*
 * Pins down how a citation record is read from JSON and written back. A value without a "kb"
 * member gives nullopt, while a "kb" of the wrong type still gives an empty record. What to_json
 * writes must come back from parse_kb as an equal value.
 */
#include "data/kb_cited.h"

#include <gtest/gtest.h>

using namespace data::kb_cite;
using nlohmann::json;

TEST(ParseKb, engine_and_stored_forms) {
  struct Case {
    const char* value;
    std::optional<KbCited> want;
  };
  // An unusable "n" becomes 0 and its row stays, even when the row is the bare number 7. A
  // "digest" object wins over "digest_docs" even if its own count is unusable: docs "4" beside 9
  // gives nullopt, but digest 3 is no object, so 9 is used.
  const Case cases[] = {
      {R"({"x": 1})", std::nullopt},
      {R"([1])", std::nullopt},
      {R"({"kb": null})", KbCited{}},
      {R"({"kb": 5})", KbCited{}},
      {R"({"kb": {"hits": [{"n": 2}], "dropped": 1}})", KbCited{{{2, "", ""}}, 1, std::nullopt}},
      {R"({"kb": {"hits": [{"n": -1, "file": "f", "snippet": "s"}, {"n": 1.5}, 7]}})",
       KbCited{{{0, "f", "s"}, {0, "", ""}, {0, "", ""}}, 0, std::nullopt}},
      {R"({"kb": {"hits": {"n": 1}, "dropped": -3}})", KbCited{}},
      {R"({"kb": {"digest": {"docs": 4}, "digest_docs": 9}})", KbCited{{}, 0, 4}},
      {R"({"kb": {"digest": {"docs": "4"}, "digest_docs": 9}})", KbCited{{}, 0, std::nullopt}},
      {R"({"kb": {"digest_docs": 9}})", KbCited{{}, 0, 9}},
      {R"({"kb": {"digest": 3, "digest_docs": 9}})", KbCited{{}, 0, 9}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_kb(json::parse(c.value)), c.want) << c.value;
}

TEST(ParseKb, stored_form_keeps_order_and_reads_back_equal) {
  const KbCited without{{{1, "/a.md", "alpha"}, {3, "/b.md", "beta"}}, 2, std::nullopt};
  // Comparing the dumped text pins the member order, which parsing it again would not show.
  EXPECT_EQ(
      to_json(without).dump(),
      R"({"hits":[{"n":1,"file":"/a.md","snippet":"alpha"},{"n":3,"file":"/b.md","snippet":"beta"}],"dropped":2})");
  const KbCited with{{}, 0, 7};
  EXPECT_EQ(to_json(with).dump(), R"({"hits":[],"dropped":0,"digest_docs":7})");
  for (const auto& k : {without, with}) {
    nlohmann::ordered_json meta;
    meta["kb"] = to_json(k);
    EXPECT_EQ(parse_kb(json(meta)), k);
  }
}
