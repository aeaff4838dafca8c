// The life-science page's pure parts: the number fields, the engine's argument list with the
// shortest temperature text, the reading of a run's output into a score, a continuation or the
// page's message, and the 60-base display lines.
#include <gtest/gtest.h>

#include "app/dna/rules.h"
#include "texts/i18n.h"

namespace {

using namespace vestral_desktop::app::dna;
using P = DnaParams;
using PK = DnaParams::Kind;
using E = DnaParamError;

// Each row is compared whole, so a value and a refusal are checked by the same line. The row with
// bases "x", temperature "abc" and seed "-1" has three bad fields and must give Bases, the first
// in reading order. A field that is not needed is not judged: a score takes "abc", "x" and "y" and
// yields a plain P{}, and temperature 0 turns the run greedy, so the seed "xyz" passes and stays
// 0.
TEST(DnaRules, NumberFieldsReadInOrderAndRefuseTheFirstBadOne) {
  // Bases must lie in 1 to 1000000: "0" and "1000001" are both refused. The value counts and not
  // the number of digits, so a long run of leading zeros before 600 still reads as 600. One
  // leading plus and outer spaces are accepted, while "++5", a lone "+" and "6e2" are not.
  struct Case {
    bool score;
    std::string bases, temperature, seed;
    // The temperature is judged after it has become a float. "2.00000001" rounds to exactly 2 and
    // passes, while "2.0001" stays above 2 and is refused. The seed spans the full unsigned 64-bit
    // range, so 18446744073709551615 fits and one more is an error. An empty seed reads as 0.
    std::expected<P, E> want;
  } cases[] = {
      {true, "abc", "x", "y", P{}},
      {false, " 600 ", "", "", P{PK::Greedy, 600, 0, 0}},
      {false, "+600", "0", "xyz", P{PK::Greedy, 600, 0, 0}},
      {false, "0600", "0.0", "", P{PK::Greedy, 600, 0, 0}},
      {false, "00000000000000000000600", "-0", "", P{PK::Greedy, 600, 0, 0}},
      {false, "1000000", "1", "", P{PK::Sampled, 1000000, 1, 0}},
      {false, "0", "1", "0", std::unexpected(E::Bases)},
      {false, "1000001", "1", "0", std::unexpected(E::Bases)},
      {false, "6e2", "1", "0", std::unexpected(E::Bases)},
      {false, "-5", "1", "0", std::unexpected(E::Bases)},
      {false, "+", "1", "0", std::unexpected(E::Bases)},
      {false, "", "1", "0", std::unexpected(E::Bases)},
      {false, "++5", "1", "0", std::unexpected(E::Bases)},
      {false, "99999999999999999999999", "1", "0", std::unexpected(E::Bases)},
      {false, "x", "abc", "-1", std::unexpected(E::Bases)},
      {false, "600", "2", "", P{PK::Sampled, 600, 2, 0}},
      {false, "600", "2.0", "7", P{PK::Sampled, 600, 2, 7}},
      {false, "600", "2.00000001", "", P{PK::Sampled, 600, 2, 0}},
      {false, "600", " 0.7 ", "+3", P{PK::Sampled, 600, 0.7f, 3}},
      {false, "600", "1e0", "0", P{PK::Sampled, 600, 1, 0}},
      {false, "600", "2.0001", "0", std::unexpected(E::Temperature)},
      {false, "600", "-0.1", "0", std::unexpected(E::Temperature)},
      {false, "600", "abc", "0", std::unexpected(E::Temperature)},
      {false, "600", "NaN", "0", std::unexpected(E::Temperature)},
      {false, "600", "inf", "0", std::unexpected(E::Temperature)},
      {false, "600", "1", "18446744073709551615", P{PK::Sampled, 600, 1, 18446744073709551615ull}},
      {false, "600", "1", "18446744073709551616", std::unexpected(E::Seed)},
      {false, "600", "1", "-1", std::unexpected(E::Seed)},
      {false, "600", "1", "1.5", std::unexpected(E::Seed)},
      {false, "600", "1", "+", std::unexpected(E::Seed)},
  };
  // The three texts are streamed because a failure would otherwise not tell which row it came
  // from.
  for (const auto& c : cases)
    EXPECT_EQ(parse_params(c.score, c.bases, c.temperature, c.seed), c.want)
        << c.bases << " / " << c.temperature << " / " << c.seed;
}

// The argument list depends on the kind of run, and its order is part of the check because the
// vectors are compared element by element.
TEST(DnaRules, ArgumentsCarryTheShortestTemperatureText) {
  using V = std::vector<std::string>;
  // A score carries no base count, temperature or seed. The sequence goes in as a file path behind
  // "@".
  EXPECT_EQ(run_args("M", "/p/x.fa", P{}),
            (V{"--json", "run", "M", "@/p/x.fa", "--likelihood", "--summary"}));
  // A greedy run states temperature 0 but leaves the seed out, since it has no effect there.
  EXPECT_EQ(run_args("M", "/p/x.fa", P{PK::Greedy, 600, 0, 0}),
            (V{"--json", "run", "M", "@/p/x.fa", "--max-bases", "600", "--temperature", "0"}));
  // A sampled run names its seed even when it is 0, so a seed of 0 is not mistaken for a missing
  // one.
  EXPECT_EQ(run_args("M", "/p/x.fa", P{PK::Sampled, 600, 1, 0}),
            (V{"--json", "run", "M", "@/p/x.fa", "--max-bases", "600", "--temperature", "1",
               "--seed", "0"}));
  // The shortest text is the one that reads back to the same float. 0.7f widened to a double is
  // about 0.69999999, so printing it by way of a double would show those digits. 0.00001 must also
  // come out in plain decimals, not with an exponent.
  struct Case {
    float value;
    const char* text;
  } texts[] = {{1.0f, "1"}, {0.7f, "0.7"}, {1.25f, "1.25"}, {0.00001f, "0.00001"}, {2.0f, "2"}};
  for (const auto& t : texts) EXPECT_EQ(float_text(t.value), t.text) << t.text;
}

// The pairs are applied one after another to the text as filled so far. The first puts "{x}" where
// n stands, and the second then turns that into 3; the other order would leave "{x}" in the
// sentence.
TEST(DnaRules, ArgsTextFillsPairsInOrder) {
  EXPECT_EQ(args_text(true, "cap.dna.err.multiple_records", {{"n", "{x}"}, {"x", "3"}}),
            "The FASTA file has 3 records, but only one is accepted at a time. Split it and run "
            "them one by one.");
  // An unknown key comes back as its own text, so the caller still has something to show.
  EXPECT_EQ(args_text(false, "no.such.key", {}), "no.such.key");
}

// An error of "" in want is a marker, not an expected text: the loop replaces it with the general
// table's message for memory_too_small.
struct Out {
  bool english;
  bool success;
  std::string out;
  std::expected<DnaResult, std::string> want;
};

TEST(DnaRules, TheResultLineOrTheErrorDecidesTheOutcome) {
  // The positions here count from 0 and the result counts from 1, so i 0 becomes 1 and i 9 becomes
  // 10. The p of 2 is no probability but is kept as read.
  const std::string like =
      R"({"mode":"likelihood","bases":600,"mean_logp":-1.23456,"perplexity":3.5,"lowest":[{"i":0,"base":"A","p":0.00012},{"i":9,"base":"G","p":2}]})";
  DnaResult scored;
  scored.kind = DnaResult::Kind::Likelihood;
  scored.bases = 600;
  scored.mean_logp = -1.23456;
  scored.perplexity = 3.5;
  scored.lowest = {{"A", 1, 0.00012}, {"G", 10, 2.0}};
  DnaResult generated;
  generated.generated = "ACGT";
  const auto msg = [](const char* t) { return std::unexpected(std::string(t)); };
  const std::string failed_en = "No result this time. Try again, or try another model.";
  const std::string failed_zh = "这次没出结果。再试一次；还不行，换一个模型。";
  // The rows fix which line decides. Junk, blank and progress lines around a result are passed
  // over, an error outranks a result, and a result counts only when the run succeeded. A base
  // count of 600.0 or a position of -1 spoils the whole result. For the multiple rule, 10 bases
  // with k 3 leave a remainder of 1, so remove 1 or add 2; a k of 0 is treated as 1, which gives
  // remove 0 or add 1. An invalid_base without its position falls back to the engine's message.
  const Out cases[] = {
      {true, true, like + "\n{\"type\":\"progress\"}\n\n", scored},
      {true, true, "junk\n" + like + "\r\n", scored},
      {true, true, R"({"mode":"generate","generated":"ACGT"})", generated},
      {true, true, like + "\n" + R"({"error":{"code":"memory_too_small"}})", msg("")},
      {true, true, R"({"mode":"generate","generated":"AC","error":{"code":"x"}})",
       std::unexpected(failed_en)},
      {true, false, like, std::unexpected(failed_en)},
      {true, true,
       R"({"mode":"likelihood","bases":600.0,"mean_logp":1,"perplexity":1,"lowest":[]})",
       std::unexpected(failed_en)},
      {true, true,
       R"({"mode":"likelihood","bases":6,"mean_logp":1,"perplexity":1,"lowest":[{"i":-1,"base":"A","p":0.1}]})",
       std::unexpected(failed_en)},
      {true, true, R"({"mode":"other"})", std::unexpected(failed_en)},
      {true, true, "", std::unexpected(failed_en)},
      {true, false, R"({"error":{"code":"gpu_numerically_broken","cpu_next":true}})",
       msg("Switched to the CPU. Try again.")},
      {true, false, R"({"error":{"code":"gpu_numerically_broken"}})",
       msg("This model doesn't run correctly on this computer. Try another model.")},
      {true, false,
       R"({"error":{"code":"invalid_sequence","message":"m","args":{"kind":"prompt_not_multiple","len":10,"k":3}}})",
       msg("The starting sequence has 10 bases; it must be a multiple of 3. Remove the last 1, or "
           "add 2.")},
      {true, false,
       R"({"error":{"code":"invalid_sequence","message":"m","args":{"kind":"prompt_not_multiple","len":10,"k":0}}})",
       msg("The starting sequence has 10 bases; it must be a multiple of 1. Remove the last 0, or "
           "add 1.")},
      {true, false,
       R"({"error":{"code":"invalid_sequence","message":"m","args":{"kind":"invalid_base","ch":"\"","pos":7}}})",
       msg("Base 7 is \"\\\"\". Only A, C, G and T are accepted (either case); N and ambiguity "
           "codes are not. Remove it or replace it with a definite base.")},
      {true, false,
       R"({"error":{"code":"input_too_large","message":"m","args":{"kind":"generate","max_bases":8192}}})",
       msg("The starting sequence plus the bases to continue exceed this model's limit (about "
           "8192 bases). Shorten the sequence or continue fewer bases.")},
      {true, false,
       R"({"error":{"code":"invalid_sequence","message":"m","args":{"kind":"empty"}}})",
       msg("No bases received. Enter an A/C/G/T sequence.")},
      {true, false, R"({"error":{"code":"invalid_sequence","message":" engine says "}})",
       msg("engine says")},
      {true, false,
       R"({"error":{"code":"invalid_sequence","message":"m","args":{"kind":"invalid_base","ch":"N"}}})",
       msg("m")},
      {false, false,
       R"({"error":{"code":"input_too_large","message":"序列太长了","args":{"kind":"score","max_bases":5}}})",
       msg("序列太长了")},
      {false, false, R"({"error":{"code":"input_too_large","message":""}})",
       std::unexpected(failed_zh)},
      {true, false, R"({"error":{"code":"host_gpu","message":""}})", std::unexpected(failed_en)},
  };
  for (const auto& c : cases) {
    // The language is a global switch and has to be set before the marker below is looked up and
    // before the outcome is turned into text.
    i18n::EN = c.english;
    auto want = c.want;
    // The general table's text for a code this test does not spell out.
    if (!want && want.error().empty())
      want = std::unexpected(std::string(i18n::tr("cli_err.memory_too_small")));
    const auto got = outcome_of(c.success, c.out, "stderr text");
    // The outcome's error is a message object, so it is turned into words first; the comparison is
    // on what the user would read.
    const auto words =
        got ? std::expected<DnaResult, std::string>(*got) : std::unexpected(got.error().to_text());
    EXPECT_EQ(words, want) << c.out;
  }
  i18n::EN = false;
}

// The width counts bytes, not characters: 130 bytes make lines of 60, 60 and 10. In the last check
// the five bytes split as 2, 2 and 1, so the three-byte character loses its first byte to the
// first line.
TEST(DnaRules, BasesWrapInLinesOfSixtyBytes) {
  const std::string bases(130, 'A');
  const auto lines = wrap_bases(bases, 60);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), 60u);
  EXPECT_EQ(lines[1].size(), 60u);
  EXPECT_EQ(lines[2].size(), 10u);
  EXPECT_TRUE(wrap_bases("", 60).empty());
  // A character cut by the boundary reads as the replacement character on both sides.
  EXPECT_EQ(wrap_bases("A\xE4\xB8\xAD"
                       "B",
                       2),
            (std::vector<std::string>{"A\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD", "B"}));
}

TEST(DnaRules, DebugEscapeAndTheSeedField) {
  EXPECT_EQ(debug_escape("\""), "\\\"");
  EXPECT_EQ(debug_escape("a\tb\n\\'"), "a\\tb\\n\\\\\\'");
  // The length is given because a plain C string would end at the zero byte and arrive empty.
  EXPECT_EQ(debug_escape(std::string("\0", 1)), "\\0");
  EXPECT_EQ(debug_escape("\x7f"), "\\u{7f}");
  EXPECT_EQ(debug_escape("\xCC\x81"
                         "a\xCC\x81"),
            "\\u{301}a\xCC\x81");
  EXPECT_EQ(debug_escape("中"), "中");
  // The seed matters only for a sampled run, so the field follows the temperature text: shown for
  // a valid value above 0, hidden for 0 and for texts that are no valid temperature, such as
  // "2.5".
  for (const char* shown : {"1", "2", " 0.7 ", "1e0"}) EXPECT_TRUE(seed_shown(shown)) << shown;
  for (const char* hidden : {"0", "2.5", "abc", "", "-1"})
    EXPECT_FALSE(seed_shown(hidden)) << hidden;
}

}  // namespace
