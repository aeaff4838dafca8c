// The reader every engine reply goes through first: nesting beyond its bound is no document (the
// JSON library copies and writes values recursively), and a number no double holds reads as null
// so it spoils only the member that holds it. A SAX handler run over the bytes sees them the same.
#include "data/json_read.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace jr = data::json_read;

TEST(JsonRead, DepthAndOutOfRangeNumbers) {
  const auto nested = [](size_t depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
  };
  struct Case {
    std::string bytes;
    std::optional<std::string> dump;  // none: no document
  } cases[] = {
      {R"({"a":1,"b":[2.5,"x"]})", R"({"a":1,"b":[2.5,"x"]})"},
      {nested(jr::MAX_DEPTH), nested(jr::MAX_DEPTH)},
      {nested(jr::MAX_DEPTH + 1), std::nullopt},
      {nested(60000), std::nullopt},
      // Brackets inside strings, escaped quotes included, do not count.
      {"[\"" + std::string(5000, '[') + "\\\"" + std::string(5000, '{') + "\"]",
       "[\"" + std::string(5000, '[') + "\\\"" + std::string(5000, '{') + "\"]"},
      {R"({"a":1e400,"b":2})", R"({"a":null,"b":2})"},
      {R"([-1E+309,1e308,1e-400,"1e400"])", R"([null,1e+308,0.0,"1e400"])"},
      {"[" + std::string(400, '9') + "]", "[null]"},
      {"[" + std::string(300, '9') + "]", "[1e+300]"},
      // Not JSON before or after: a bad number stays bad.
      {"[1e400e5]", std::nullopt},
      {"[1e400", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto doc = jr::parse(c.bytes);
    ASSERT_EQ(doc.has_value(), c.dump.has_value()) << c.bytes.substr(0, 80);
    if (doc) {
      EXPECT_EQ(doc->dump(), *c.dump) << c.bytes.substr(0, 80);
    }
    EXPECT_EQ(jr::parse_value(c.bytes).is_discarded(), !c.dump.has_value());
    // A SAX handler sees the bytes as parse() reads them: the library's own document builder
    // run that way gives the same verdict and the same document.
    nlohmann::json built;
    nlohmann::detail::json_sax_dom_parser<nlohmann::json> builder(built, false);
    const bool read = jr::sax_parse(c.bytes, builder);
    ASSERT_EQ(read, c.dump.has_value()) << "handler: " << c.bytes.substr(0, 80);
    if (read) {
      EXPECT_EQ(built.dump(), *c.dump) << "handler: " << c.bytes.substr(0, 80);
    }
  }
}

TEST(JsonRead, PrunedReadsDeepPartsAsNull) {
  const auto nested = [](size_t depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
  };
  struct Case {
    std::string bytes;
    std::optional<std::string> dump;  // none: no document
    size_t depth = jr::MAX_DEPTH;
  } cases[] = {
      {nested(jr::MAX_DEPTH), nested(jr::MAX_DEPTH)},
      {nested(jr::MAX_DEPTH + 1), nested(jr::MAX_DEPTH - 1, "[null]")},
      {R"({"m":"kept","x":)" + nested(60000) + R"(,"y":2})",
       R"({"m":"kept","x":)" + nested(jr::MAX_DEPTH - 1, "null") + R"(,"y":2})"},
      // Brackets and escaped quotes inside strings of the deep part do not count.
      {R"({"x":)" + nested(jr::MAX_DEPTH, R"(["]\"[", {"a":"}"}])") + R"(,"n":1e400})",
       R"({"n":null,"x":)" + nested(jr::MAX_DEPTH - 1, "null") + "}"},
      // A bound of one's own.
      {nested(5, "7"), "[[null]]", 2},
      // A deep part that never closes, or that is no JSON around the pruned part, stays none.
      {R"({"x":)" + std::string(2000, '['), std::nullopt},
      {nested(2000) + "]", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto bytes = jr::pruned(c.bytes, c.depth);
    const auto doc = jr::parse(bytes ? *bytes : c.bytes);
    if (c.depth == jr::MAX_DEPTH) {
      EXPECT_EQ(jr::parse_pruned(c.bytes), doc);
    }
    ASSERT_EQ(doc.has_value(), c.dump.has_value()) << c.bytes.substr(0, 80);
    if (doc) {
      EXPECT_EQ(doc->dump(), *c.dump) << c.bytes.substr(0, 80);
    }
  }
}

TEST(JsonRead, MembersAreReadAsTheWholeDocumentHoldsThem) {
  const auto nested = [](size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  const std::string docs[] = {
      R"({"keep": 1, "drop": [1, 2, {"keep": 5}], "host": {"a": [1, {"b": null}], "keep": "in"}})",
      // A member of the same name nested in another member is not the one asked for.
      R"({"drop": {"keep": {"keep": 1}}, "keep": true})",
      R"({"keep": 1, "host": [], "keep": 2})",
      R"({"host": [[], {}, [[{"x": "y"}]], 1.5, -3], "keep": {"k": {"k": {}}}, "z": 0})",
      R"({"keep": 1e999, "drop": 2})",
      R"({"drop": [1e999], "keep": "caf\u00e9"})",
      R"({"drop": 1})",
      "{}",
      R"([{"keep": 1}, 2])",
      R"("keep")",
      "null",
      "{\"keep\": " + nested(jr::MAX_DEPTH - 1) + "}",
      "{\"keep\": 1, \"drop\": " + nested(jr::MAX_DEPTH) + "}",
      R"({"keep": 1,)",
      R"({"keep": 1} {"host": 2})",
      "",
  };
  for (const std::string& doc : docs) {
    const auto whole = jr::parse(doc);
    const auto picked = jr::parse_members(doc, {"keep", "host"});
    ASSERT_EQ(picked.has_value(), whole.has_value()) << doc.substr(0, 80);
    if (!whole) continue;
    nlohmann::json expected = *whole;
    if (whole->is_object()) {
      expected = nlohmann::json::object();
      for (const char* key : {"keep", "host"})
        if (whole->contains(key)) expected[key] = (*whole)[key];
    } else if (whole->is_array()) {
      expected = nlohmann::json::array();
    }
    EXPECT_EQ(picked->dump(), expected.dump()) << doc.substr(0, 80);
  }
}
