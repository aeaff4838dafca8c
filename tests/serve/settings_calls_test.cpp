// Typed reads of `config show --json` members, the download-source normalisation and the
// locations reading: a member of another type or a broken reply reads as nothing.
#include "serve/settings_calls.h"

#include <gtest/gtest.h>

namespace {

using serve::config_bool;
using serve::config_count;
using serve::config_string;

// Each reply goes through all three readers, so a row that expects one value also shows that the
// other two find nothing when their member is absent.
TEST(ConfigRead, EachMemberIsTakenOnlyWithItsOwnType) {
  struct Case {
    const char* reply;
    std::optional<uint64_t> minutes;
    std::optional<bool> copy;
    std::optional<std::string> guard;
  };
  // A count has to be written as a non-negative integer: 2e1 equals 20 but is a floating-point
  // number to the JSON parser, so it gives nothing. 4294967296 is 2 to the power 32 and would not
  // fit a 32-bit count.
  const Case cases[] = {
      {R"({"idle_unload_minutes": 0})", 0, {}, {}},
      {R"({"idle_unload_minutes": 45})", 45, {}, {}},
      {R"({"idle_unload_minutes": 4294967296})", 4294967296ull, {}, {}},
      {R"({"idle_unload_minutes": -5})", {}, {}, {}},
      {R"({"idle_unload_minutes": 2.5})", {}, {}, {}},
      {R"({"idle_unload_minutes": 2e1})", {}, {}, {}},
      {R"({"idle_unload_minutes": "20"})", {}, {}, {}},
      {R"({"artifacts_copy_input": true})", {}, true, {}},
      {R"({"artifacts_copy_input": "true"})", {}, {}, {}},
      {R"({"memory_guard": "Strict"})", {}, {}, "Strict"},
      {R"({"memory_guard": null})", {}, {}, {}},
      {R"(["memory_guard"])", {}, {}, {}},
      {"not json", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(config_count(c.reply, "idle_unload_minutes"), c.minutes);
    EXPECT_EQ(config_bool(c.reply, "artifacts_copy_input"), c.copy);
    EXPECT_EQ(config_string(c.reply, "memory_guard"), c.guard);
  }
  EXPECT_EQ(config_string(std::nullopt, "memory_guard"), std::nullopt) << "a failed command";
}

// Known names are trimmed, lowercased and joined by bare commas in their stored order, and a
// repeated name is kept once. An unknown name leaves the text as stored, so " somewhere " keeps
// its blanks.
TEST(ConfigRead, DownloadSourceReadsBackInThePillsForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "auto"},
      {"   ", "auto"},
      {"AUTO", "auto"},
      {"modelscope, huggingface", "modelscope,huggingface"},
      {" HuggingFace ,ModelScope", "huggingface,modelscope"},
      {"huggingface,huggingface", "huggingface"},
      {"huggingface", "huggingface"},
      {"auto,modelscope", "auto,modelscope"},
      {" somewhere ", " somewhere "},
  };
  for (const auto& [stored, shown] : cases)
    EXPECT_EQ(serve::normalise_download_source(stored), shown) << '"' << stored << '"';
}

TEST(ConfigRead, LocationsNeedAllThreeMembersWithTheirTypes) {
  const auto full = serve::parse_locations(
      R"({"data_dir": "/d", "export_dir_effective": "", "export_dir_is_default": false})");
  // Stops the test on failure, since the next line dereferences the optional.
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(*full, (serve::LocationsInfo{"/d", "", false})) << "empty texts are accepted";
  // In turn: the last member is absent, the last is a string, the first is a number, the object is
  // cut off. One bad member rejects the whole reply.
  const char* broken[] = {
      R"({"data_dir": "/d", "export_dir_effective": "/e"})",
      R"({"data_dir": "/d", "export_dir_effective": "/e", "export_dir_is_default": "true"})",
      R"({"data_dir": 1, "export_dir_effective": "/e", "export_dir_is_default": true})",
      "{",
  };
  for (const char* reply : broken) EXPECT_FALSE(serve::parse_locations(reply)) << reply;
  EXPECT_FALSE(serve::parse_locations(std::nullopt));
}

}  // namespace
