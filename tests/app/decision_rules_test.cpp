// The decision page's request (byte for byte, the order of its checks, the escaping) and the
// reading of a finished job's logs into probabilities, lean and confidence, or the page's error.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/decision/rules.h"
#include "texts/i18n.h"

namespace decision_rules_test {
namespace {

using namespace vestral_desktop::app::decision;
using K = DecisionKind;

// The comparison is on the whole string, so key order counts. Choice options become object keys
// with null values in the order given, while score levels become an array. A context of only
// whitespace becomes null and a blank question leaves out instructions, but " Q " is trimmed to
// "Q". Repeated options are refused for each of the three kinds, even Noul, whose request carries
// no criteria; "A" and "a" count as different.
TEST(DecisionRules, TheRequestIsExactAndItsChecksComeInOrder) {
  struct Case {
    K kind;
    std::string context, question;
    std::vector<std::string> options;
    // Either the exact JSON or the reason the request was refused; comparing the two expected
    // values checks both outcomes with one statement.
    std::expected<std::string, RequestError> want;
  } cases[] = {
      {K::Choice,
       "A",
       "B?",
       {"x", "y"},
       R"({"state":"A","questions":{"q":{"type":"choice","instructions":"B?","criteria":{"x":null,"y":null}}}})"},
      {K::Noul,
       "",
       "C?",
       {},
       R"({"state":null,"questions":{"q":{"type":"noul","instructions":"C?"}}})"},
      {K::Score,
       "",
       "",
       {"low", "mid", "high"},
       R"({"state":null,"questions":{"q":{"type":"score","criteria":["low","mid","high"]}}})"},
      {K::Noul, " \n\t", "  ", {"a", "a"}, std::unexpected(RequestError::DuplicateOption)},
      {K::Noul,
       " \n ",
       " Q ",
       {},
       R"({"state":null,"questions":{"q":{"type":"noul","instructions":"Q"}}})"},
      {K::Choice, "", "", {"x", "x"}, std::unexpected(RequestError::DuplicateOption)},
      {K::Choice, "", "", {"x"}, std::unexpected(RequestError::NeedOptions)},
      {K::Choice, "", "", {}, std::unexpected(RequestError::NeedOptions)},
      {K::Choice,
       "",
       "",
       {"A", "a"},
       R"({"state":null,"questions":{"q":{"type":"choice","criteria":{"A":null,"a":null}}}})"},
      {K::Score, "", "", {"1"}, std::unexpected(RequestError::ScoreLevels)},
      {K::Score,
       "",
       "",
       {"1", "2"},
       R"({"state":null,"questions":{"q":{"type":"score","criteria":["1","2"]}}})"},
      {K::Score,
       "",
       "",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"},
       std::unexpected(RequestError::ScoreLevels)},
      {K::Score, "", "", {"1", "1", "2"}, std::unexpected(RequestError::DuplicateOption)},
      {K::Choice,
       "line1\nline2\r\t\"q\" \\ \x01/",
       "",
       {"say \"hi\"", "a\\b", "选项"},
       "{\"state\":\"line1\\nline2\\r\\t\\\"q\\\" \\\\ \\u0001/\",\"questions\":{\"q\":{\"type\":"
       "\"choice\",\"criteria\":{\"say \\\"hi\\\"\":null,\"a\\\\b\":null,\"选项\":null}}}}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build_request(c.kind, c.context, c.question, c.options), c.want) << c.question;
  // Ten levels is the largest score scale accepted: the rows above refuse one level and eleven,
  // and accept two and three.
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(std::to_string(i));
  // Tests only that a request was built, since expected converts to true when it holds a value;
  // its text is not compared here.
  EXPECT_TRUE(build_request(K::Score, "", "", ten));
}

// Trimming also removes the carriage return left by Windows line endings, so "B\r" gives "B".
// Order is kept, and "A" and "a" both stay.
TEST(DecisionRules, OptionLinesAreTrimmedAndBlankOnesDropped) {
  EXPECT_EQ(option_lines("  A  \r\n\n \t \nB\r\n a"), (std::vector<std::string>{"A", "B", "a"}));
  // U+3000, the full-width space, is trimmed too, so stripping ASCII whitespace alone would fail
  // here.
  EXPECT_EQ(option_lines("\u3000全角\u3000\n"), std::vector<std::string>{"全角"});
  EXPECT_TRUE(option_lines("").empty());
}

// One finished job: its two logs, what was asked, whether the job succeeded, and the result or the
// error sentence expected from them.
struct Outcome {
  std::string out, err;
  K kind;
  std::vector<std::string> options;
  bool success;
  std::expected<DecisionResult, std::string> want;
};

TEST(DecisionRules, TheReplyLineDecidesResultOrError) {
  // The expected labels and error sentences are English, so the switch must be on before the loop
  // makes its results.
  i18n::EN = true;
  const std::vector<std::string> xy{"x", "y"};
  const DecisionResult xy_result{{{"x", 0.7}, {"y", 0.3}}, "x", K::Choice, ConfidenceLevel::High};
  // "z" was not among the options, so it is dropped and the other two keep 0.7 and 0.3 without
  // rescaling. Confidence 0.6 reads as High.
  const std::string xy_answer =
      R"({"answers":{"q":{"probabilities":{"x":0.7,"y":0.3,"z":1},"choice":"x","confidence":0.6}}})";
  const auto err = [](const char* text) { return std::unexpected(std::string(text)); };
  const Outcome cases[] = {
      {xy_answer + "\n", "", K::Choice, xy, true, xy_result},
      {xy_answer + "\n{\"type\":\"progress\"}\nnot json\n\n", "", K::Choice, xy, true, xy_result},
      {xy_answer + "\r\n" + R"({"error":{"code":"memory_busy","message":"m"}})" + "\n", "",
       K::Choice, xy, true,
       err("Not enough free memory right now. Close some apps, or loosen the Memory guard in "
           "Settings, and try again.")},
      {R"({"answers":{"q":{}},"error":{"code":"input_too_large"}})", "", K::Choice, xy, true,
       err("The background or the options are too long. Cut some and try again.")},
      {R"({"error":{"code":"gpu_numerically_broken","cpu_next":true}})", "", K::Choice, xy, false,
       err("Switched to the CPU. Try again.")},
      {R"({"error":{"code":"gpu_numerically_broken","cpu_next":"yes"}})", "", K::Choice, xy, false,
       err("This model doesn't run correctly on this computer. Try another model.")},
      {R"({"error":{"code":"unheard_of"}})", "", K::Choice, xy, false,
       err("Couldn't get a decision this time. Try again, or try another model.")},
      {xy_answer, "boom", K::Choice, xy, false,
       err("Couldn't get a decision this time. Try again, or try another model.")},
      {"", "", K::Choice, xy, true,
       err("Couldn't get a decision this time. Try again, or try another model.")},
      {R"({"answers":{"q":{"probabilities":{"x":0.7},"choice":"x"}}})", "", K::Choice, xy, true,
       err("Couldn't get a decision this time. Try again, or try another model.")},
      {R"({"answers":{"q":{"probabilities":{"x":0.7,"y":0.3}}}})", "", K::Choice, xy, true,
       err("Couldn't get a decision this time. Try again, or try another model.")},
      {R"({"answers":{"q":{"probabilities":{"x":0.5,"y":0.5},"choice":"w","confidence":0.3}}})", "",
       K::Choice, xy, true,
       DecisionResult{{{"x", 0.5}, {"y", 0.5}}, "w", K::Choice, ConfidenceLevel::Mid}},
      {R"({"answers":{"q":{"probabilities":{"x":0.5,"y":0.5},"choice":"x","confidence":0.29}}})",
       "", K::Choice, xy, true,
       DecisionResult{{{"x", 0.5}, {"y", 0.5}}, "x", K::Choice, ConfidenceLevel::Low}},
      {R"({"answers":{"q":{"probabilities":{"x":1,"y":0},"choice":"x"}}})", "", K::Choice, xy, true,
       DecisionResult{{{"x", 1.0}, {"y", 0.0}}, "x", K::Choice, std::nullopt}},
      {R"({"answers":{"q":{"noul":0.5}}})",
       "",
       K::Noul,
       {},
       true,
       DecisionResult{{{"Yes", 0.5}, {"No", 0.5}}, "Yes", K::Noul, std::nullopt}},
      {R"({"answers":{"q":{"noul":0.2}}})",
       "",
       K::Noul,
       {},
       true,
       DecisionResult{{{"Yes", 0.2}, {"No", 0.8}}, "No", K::Noul, std::nullopt}},
      {R"({"answers":{"q":{"probabilities":{"0":0.1,"1":0.45,"2":0.45}}}})",
       "",
       K::Score,
       {"low", "mid", "high"},
       true,
       DecisionResult{
           {{"low", 0.1}, {"mid", 0.45}, {"high", 0.45}}, "mid", K::Score, std::nullopt}},
      {R"({"answers":{"q":{"probabilities":{"0":0.1,"2":0.45}}}})",
       "",
       K::Score,
       {"low", "mid", "high"},
       true,
       err("Couldn't get a decision this time. Try again, or try another model.")},
  };
  for (const auto& c : cases) {
    const auto got = outcome_from(c.out, c.err, c.options, c.kind, c.success);
    // The error is turned into its displayed sentence while English is still on, which gives both
    // sides of the comparison the same type.
    const auto words = got ? std::expected<DecisionResult, std::string>(*got)
                           : std::unexpected(got.error().to_text());
    EXPECT_EQ(words, c.want) << c.out;
  }
  // The switch is shared by the whole process. The loop uses EXPECT, which does not return on a
  // mismatch, so a failing row still reaches this reset.
  i18n::EN = false;
}

// High confidence changes to the plain wording between 4 and 5 in the second argument.
TEST(DecisionRules, ConfidenceLinesAndBars) {
  EXPECT_EQ(confidence_key(ConfidenceLevel::High, 4), "cap.decision.conf.high");
  EXPECT_EQ(confidence_key(ConfidenceLevel::High, 5), "cap.decision.conf.high_plain");
  EXPECT_EQ(confidence_key(ConfidenceLevel::Mid, 2), "cap.decision.conf.mid");
  EXPECT_EQ(confidence_key(ConfidenceLevel::Low, 2), "cap.decision.conf.low");
  EXPECT_EQ(probability_text(0.7), "0.70");
  EXPECT_EQ(probability_text(1), "1.00");
  // Bar lengths are clamped to 0 through 1. Exact equality works because 0, 1 and 0.25 are all
  // exact as doubles.
  EXPECT_EQ(bar_fraction(1.4), 1.0);
  EXPECT_EQ(bar_fraction(-0.2), 0.0);
  EXPECT_EQ(bar_fraction(0.25), 0.25);
}

}  // namespace
}  // namespace decision_rules_test
