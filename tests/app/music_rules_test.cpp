// The music plan read from the engine's reply, the length buttons derived from it, the chosen
// length and effective language and the request body, as tables.
#include <gtest/gtest.h>

#include "app/music/plan.h"
#include "app/music/rules.h"
#include "texts/i18n.h"

namespace {

using namespace vestral_desktop;
using app::MusicState;
using app::music::MusicLang;
using app::music::MusicPlan;
using app::music::PlanOutcome;

// Sets the four fields that the tables vary and leaves the rest of MusicPlan at its own defaults.
// No check is made on the range or the choices, so a test can also build plans whose default lies
// outside the range.
MusicPlan plan(uint32_t lo, uint32_t hi, std::vector<uint32_t> choices, uint32_t def = 30) {
  MusicPlan p;
  p.min_seconds = lo;
  p.max_seconds = hi;
  p.choices = std::move(choices);
  p.default_seconds = def;
  return p;
}

// The steps that parse_plan falls back to when the reply has no usable choices.
const std::vector<uint32_t> FIXED{30, 60, 120, 180, 300};

// out is the engine's output, which is searched for the reply, and err is its error output, which
// supplies the message when the reply has none. want holds either a plan or an error text.
struct PlanCase {
  const char* name;
  std::string out;
  std::string err;
  PlanOutcome want;
};

TEST(MusicPlanParse, replies) {
  // Two of the cases expect the English fallback sentence, so the language has to be fixed first.
  i18n::EN = true;
  // From the choices in the reply, 30.5 and "60" are dropped because they are not whole numbers,
  // and 700 because it exceeds the maximum of 600. The repeated 90 stays at this stage;
  // length_choices removes it later. The 7 among the languages is dropped because it is not text.
  MusicPlan full = plan(10, 600, {15, 90, 90}, 45);
  full.default_versions = 3;
  full.default_lang = MusicLang::Zh;
  full.experimental_languages = {"zh", "en"};
  // 10.9 and 10.2 are both cut to 10. The range is checked after that, so it holds one value and
  // is valid, although the raw numbers are inverted.
  MusicPlan tenth = plan(10, 10, FIXED);
  MusicPlan fr = plan(10, 600, FIXED);
  // An unknown language name such as "fr" gives Auto, which differs from a missing one, where the
  // field stays empty.
  fr.default_lang = MusicLang::Auto;
  // The last output line that parses as JSON is the reply: a log line after it is skipped, but a
  // bare 42 takes its place and is no plan. The error text is the reply's message if it is not
  // empty, then the last line of err that is not blank, then the fallback sentence. A message is
  // kept as it is, " bad " with its spaces, while the line from err is trimmed.
  const PlanCase cases[] = {
      {"every field",
       R"({"type":"plan","min_seconds":10,"max_seconds":600,"default_seconds":45,)"
       R"("default_versions":3,"default_lang":"zh","experimental_languages":["zh",7,"en"],)"
       R"("choices":[15,30.5,"60",90,90,700]})",
       "", full},
      {"reply followed by a log line",
       R"({"type":"plan","min_seconds":10,"max_seconds":600,"default_lang":"fr"})"
       "\nloaded in 3 ms\r\n\n",
       "", fr},
      {"a later bare number is the reply and no plan",
       R"({"type":"plan","min_seconds":10,"max_seconds":600})"
       "\n42\n",
       "warn: slow disk\nError: no music model\n  \n", std::unexpected("Error: no music model")},
      {"fractions dropped, both 10", R"({"type":"plan","min_seconds":10.9,"max_seconds":10.2})", "",
       tenth},
      {"zero minimum with a message",
       R"({"type":"plan","min_seconds":0,"max_seconds":30,"message":"bad range"})", "",
       std::unexpected("bad range")},
      {"inverted range with a message",
       R"({"type":"plan","min_seconds":60,"max_seconds":30,"message":" bad "})", "",
       std::unexpected(" bad ")},
      {"above u32 without a message goes to stderr",
       R"({"type":"plan","min_seconds":1,"max_seconds":4294967296})", "tail\n",
       std::unexpected("tail")},
      {"missing maximum", R"({"type":"plan","min_seconds":1})", "",
       std::unexpected("The image generator "
                       "stopped unexpectedly. "
                       "Please try again.")},
      {"error reply", R"({"type":"error","message":"engine busy"})", "ignored",
       std::unexpected("engine busy")},
      {"empty message falls to stderr", R"({"type":"error","message":""})", "  last  \r\n",
       std::unexpected("last")},
      {"nothing at all", "", "",
       std::unexpected("The image generator stopped unexpectedly. Please try again.")},
  };
  for (const auto& c : cases) EXPECT_EQ(app::music::parse_plan(c.out, c.err), c.want) << c.name;
}

TEST(MusicPlanParse, optional_fields_fall_back) {
  struct Case {
    // Inserted just before the closing brace, so it has to begin with a comma unless it is empty.
    const char* extra;
    uint32_t seconds;
    uint32_t versions;
    std::optional<MusicLang> lang;
  };
  // A value that cannot be used falls back without failing the plan: 30 seconds, 2 versions and no
  // language. Seconds may have a fraction, which is cut off, so 700.7 gives 700. Versions must be
  // written as a whole number, so 3.0 and 3e0 both give 2.
  const Case cases[] = {
      {"", 30, 2, std::nullopt},
      {R"(,"default_seconds":0)", 30, 2, std::nullopt},
      {R"(,"default_seconds":-5)", 30, 2, std::nullopt},
      {R"(,"default_seconds":"45")", 30, 2, std::nullopt},
      {R"(,"default_seconds":700.7)", 700, 2, std::nullopt},  // not limited to the range here
      {R"(,"default_versions":3.0)", 30, 2, std::nullopt},
      {R"(,"default_versions":3e0)", 30, 2, std::nullopt},
      {R"(,"default_versions":-1)", 30, 2, std::nullopt},
      {R"(,"default_versions":4294967297)", 30, 1, std::nullopt},
      {R"(,"default_lang":"")", 30, 2, std::nullopt},
      {R"(,"default_lang":7)", 30, 2, std::nullopt},
      {R"(,"default_lang":"auto")", 30, 2, MusicLang::Auto},
      {R"(,"default_lang":"en")", 30, 2, MusicLang::En},
  };
  for (const auto& c : cases) {
    const std::string out =
        std::string(R"({"type":"plan","min_seconds":10,"max_seconds":600)") + c.extra + "}";
    const auto p = app::music::parse_plan(out, "");
    // Stops the test before p is read, because a failed parse has no plan to look at.
    ASSERT_TRUE(p.has_value()) << c.extra;
    EXPECT_EQ(p->default_seconds, c.seconds) << c.extra;
    EXPECT_EQ(p->default_versions, c.versions) << c.extra;
    EXPECT_EQ(p->default_lang, c.lang) << c.extra;
  }
}

TEST(MusicPlan, length_choices) {
  struct Case {
    const char* name;
    MusicPlan plan;
    std::vector<uint32_t> want;
  };
  // The default joins the steps if it lies in the range, then the list is sorted and repeats are
  // removed: {90, 15, 90} with 30 gives {15, 30, 90}. If nothing is left, the result is the
  // default moved to the nearest bound, so 30 in a range of 200 to 250 gives {200}. The list is
  // therefore not empty for these plans.
  const Case cases[] = {
      {"steps and the default, sorted, no repeats", plan(10, 600, {90, 15, 90}, 30), {15, 30, 90}},
      {"default out of range left out", plan(10, 100, {15, 90}, 300), {15, 90}},
      {"fixed steps kept only within range", plan(10, 150, FIXED, 30), {30, 60, 120}},
      {"nothing in range: the default clamped", plan(200, 250, FIXED, 30), {200}},
      {"default above the range clamps down", plan(10, 20, {}, 300), {20}},
  };
  for (const auto& c : cases) EXPECT_EQ(app::music::length_choices(c.plan), c.want) << c.name;
  // Out-of-range steps give the fixed list, of which the range keeps what fits.
  const auto p = app::music::parse_plan(
      R"({"type":"plan","min_seconds":10,"max_seconds":600,"choices":[5,1000]})", "");
  ASSERT_TRUE(p.has_value());
  // 5 is below 10 and 1000 is above 600, so no step remains and the fixed list is used. All five
  // of its steps lie in the range, and the default 30 is already among them.
  EXPECT_EQ(p->choices, FIXED);
  EXPECT_EQ(app::music::length_choices(*p), FIXED);
}

TEST(MusicRules, chosen_seconds_and_language) {
  MusicState s;
  // The choice is stored before a plan exists; it takes effect once a plan offers that length.
  s.seconds = 120;
  EXPECT_EQ(app::music::chosen_seconds(s), std::nullopt) << "no plan";
  s.plan = plan(10, 600, {60, 120});
  EXPECT_EQ(app::music::chosen_seconds(s), 120u);
  // The lookup does not clear the stored 120, so it would apply again if a later plan offered it.
  s.plan = plan(10, 600, {60, 90});
  EXPECT_EQ(app::music::chosen_seconds(s), std::nullopt) << "a newer plan without 120";
  EXPECT_EQ(s.seconds, 120u) << "the choice is remembered";
  // A text in place of a plan is the error state and is treated like having no plan.
  s.plan = std::string("failed");
  EXPECT_EQ(app::music::chosen_seconds(s), std::nullopt) << "error plan";

  // The user's own choice comes first, then the plan's default, then the interface language given
  // by the flag. Neither of the first two exists here, so true gives En and false gives Zh.
  EXPECT_EQ(app::music::effective_lang(s, true), MusicLang::En);
  EXPECT_EQ(app::music::effective_lang(s, false), MusicLang::Zh);
  MusicPlan with_default = plan(10, 600, {60});
  // Auto is a real default and not a missing one, so it keeps the interface language from being
  // used.
  with_default.default_lang = MusicLang::Auto;
  s.plan = with_default;
  EXPECT_EQ(app::music::effective_lang(s, true), MusicLang::Auto);
  s.lang = MusicLang::Zh;
  EXPECT_EQ(app::music::effective_lang(s, true), MusicLang::Zh);
}

TEST(MusicRules, body_keys_in_order) {
  struct Case {
    const char* name;
    std::string prompt;
    std::optional<uint32_t> seconds;
    MusicLang lang;
    bool instrumental;
    std::string lyrics;
    std::string want;
  };
  // Prompt and lyrics are trimmed at both ends, but line breaks inside the lyrics remain. A
  // missing length, the Auto language and lyrics that are blank after trimming leave their key out
  // instead of sending an empty value. With instrumental set, language and lyrics are left out
  // even if they were given.
  const Case cases[] = {
      {"everything", " \n lo-fi piano\n ", 120, MusicLang::Zh, false, "\n[verse]\nla la \n",
       R"({"prompt":"lo-fi piano","x_save_to_export":true,"seconds":120,"lang":"zh","lyrics":"[verse]\nla la"})"},
      {"automatic length, English", "jazz", std::nullopt, MusicLang::En, false, "",
       R"({"prompt":"jazz","x_save_to_export":true,"lang":"en"})"},
      {"auto language is never sent", "jazz", 30, MusicLang::Auto, false, "words",
       R"({"prompt":"jazz","x_save_to_export":true,"seconds":30,"lyrics":"words"})"},
      {"blank lyrics left out", "jazz", std::nullopt, MusicLang::Zh, false, "  \n \r\n",
       R"({"prompt":"jazz","x_save_to_export":true,"lang":"zh"})"},
      {"instrumental drops language and lyrics", "jazz", 60, MusicLang::Zh, true, "typed words",
       R"({"prompt":"jazz","x_save_to_export":true,"seconds":60,"instrumental":true})"},
  };
  // The dumped text is compared, not the parsed values, so the order of the keys is part of the
  // check.
  for (const auto& c : cases)
    EXPECT_EQ(app::music::music_body(c.prompt, c.seconds, c.lang, c.instrumental, c.lyrics).dump(),
              c.want)
        << c.name;
}

}  // namespace
