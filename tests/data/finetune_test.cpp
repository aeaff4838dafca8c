// The fine-tuning records read leniently, the engine ids allowed into arguments and file names,
// and the download percentage of a progress log.
#include "data/finetune.h"

#include <gtest/gtest.h>

namespace {

using namespace data::finetune;

// Records are read member by member, so a bad value costs only itself. An element that is no
// object still gives a default record, which keeps positions aligned with the reply. Negative and
// fractional estimates become 0; they are not clamped or rounded, so 2.5 does not turn into 2.
TEST(FtRecords, members_of_the_wrong_type_take_their_defaults) {
  const auto recipes = parse_recipes(R"({"recipes": [
    {"id": "g", "title": "T", "input": {"kind": "chat_samples"}, "estimatedMc": 1500},
    {"id": "a", "input": "chat_samples", "estimatedMc": -5},
    {"id": "b", "estimatedMc": 2.5},
    "not an object", null]})");
  ASSERT_EQ(recipes.size(), 5u) << "every element gives one record";
  EXPECT_EQ(recipes[0].input_kind, "chat_samples");
  EXPECT_EQ(recipes[0].estimated_mc, 1500u);
  EXPECT_EQ(recipes[1].input_kind, "");
  EXPECT_EQ(recipes[1].estimated_mc, 0u);
  EXPECT_EQ(recipes[2].estimated_mc, 0u);
  EXPECT_EQ(recipes[3], FtRecipe{});
  EXPECT_EQ(recipes[4], FtRecipe{});

  // A list member that is missing or no array, and a reply that is no JSON, all read as an empty
  // list.
  for (const char* reply : {R"({"recipes": null})", R"({"recipes": {}})", "{}", "nope"})
    EXPECT_TRUE(parse_recipes(reply).empty()) << reply;
  EXPECT_TRUE(parse_models(R"({"models": {"id": "x"}})").empty());
  const auto models = parse_models(
      R"({"models": [{"id": "m", "installed": true, "bytes": 42, "baseId": "b"}, {"installed": "yes"}]})");
  ASSERT_EQ(models.size(), 2u);
  // Initialised by position, so reordering the fields of the struct changes what this compares.
  EXPECT_EQ(models[0], (FtModel{"m", "", "b", "", true, "", 42}));
  EXPECT_FALSE(models[1].installed);

  // Elements of the wrong type are dropped from the list, so ["a", 3, null, "b"] keeps a and b,
  // while a plain string in place of the list gives an empty one.
  const auto v = parse_validation(
      R"({"ok": true, "count": 3, "errors": ["a", 3, null, "b"], "warnings": "w", "estimatedMc": 7})");
  EXPECT_EQ(v, (FtValidation{true, 3, {"a", "b"}, {}, 7}));
  EXPECT_FALSE(parse_validation("{}").ok) << "no \"ok\" reads as not ok";

  const auto job =
      parse_job(R"({"id": "j", "status": "training", "phase": "uploading", "error": 5})");
  EXPECT_EQ(job, (FtJob{"j", "training", std::nullopt, "uploading"}));
  EXPECT_TRUE(job.running());
  for (const char* s : {"done", "failed", "canceled"}) EXPECT_TRUE((FtJob{"", s, {}, {}}).ended());
  // running and ended are not opposites: a job without a status is neither, so one cannot be
  // replaced by negating the other.
  EXPECT_FALSE((FtJob{}).running());
  EXPECT_FALSE((FtJob{}).ended()) << "an empty status keeps the poll going";
}

TEST(FtIds, only_plain_ids_enter_arguments) {
  for (const char* ok : {"job-1", "ft.model_2", "A9", "é", "微调任务-7", "ジョブ_1"})
    EXPECT_TRUE(is_safe_id(ok)) << ok;
  // A leading dash would be read as an option, and a slash or ".." would lead out of a folder. The
  // byte cases are invalid UTF-8, a direction override, a no-break space and a character cut
  // short. Literals are split before "b" because a hex escape would swallow that letter as another
  // digit.
  for (const char* bad : {"", "-rf", "../x", "a/b", "a b", "job\n", "--help", "job\xff",
                          "a\xe2\x80\xae"
                          "b",
                          "a\xc2\xa0"
                          "b",
                          "\xe6\xa8"})
    EXPECT_FALSE(is_safe_id(bad)) << bad;
}

// The number directly before the last percent sign counts, cut and not rounded: 99.9% gives 99.
// The only upper limit is the eight-bit result, so 255% passes and 300% gives none.
TEST(FtDownloadPct, the_last_percentage_counts_by_its_integer_part) {
  struct Case {
    const char* log;
    std::optional<uint8_t> want;
  };
  const Case cases[] = {
      {"10%\r20%\r30%", 30},
      {"10%\r20%\r42%", 42},
      {"30%\nfinishing up", 30},
      {"50% of 60%", 50},
      {"12.5%", 12},
      {"progress 99.9%\r", 99},
      {"v1.2 done 7%", 7},
      {"300%", std::nullopt},
      {"abc%", std::nullopt},
      {"255%", 255},
      {"0050%", 50},
      {"", std::nullopt},
      {"no percent here", std::nullopt},
      {"40%\r\n\r\n", 40},
  };
  for (const Case& c : cases) EXPECT_EQ(download_pct(c.log), c.want) << c.log;
}

}  // namespace
