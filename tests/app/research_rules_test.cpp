// The research page's readings of the engine: the code proof's output and the strict self-test
// report, and the line the self-test row shows for a verdict.
#include <gtest/gtest.h>

#include "app/research/rules.h"
#include "texts/i18n.h"

namespace research_rules_test {

namespace {

using namespace vestral_desktop::app::research;
using Kind = ProveOut::Kind;

TEST(ResearchRules, ProofOutputPrefersCodeThenContentAndKeepsNonJsonRaw) {
  // A string in code that is not blank wins and keeps its spaces and line breaks. Otherwise
  // content is taken, or an empty text when it is missing or no string. JSON that is no object
  // also gives empty content. Text that is not JSON as a whole stays raw, without its final line
  // break.
  struct Case {
    std::string text;
    ProveOut want;
  } cases[] = {
      {R"({"code":"  theorem x := by simp\n","content":"c"})",
       {Kind::Code, "  theorem x := by simp\n"}},
      {R"({"code":"  \n","content":"only prose"})", {Kind::Content, "only prose"}},
      {R"({"code":5,"content":"prose"})", {Kind::Content, "prose"}},
      {R"({})", {Kind::Content, ""}},
      {R"({"content":7})", {Kind::Content, ""}},
      {R"([1,2])", {Kind::Content, ""}},
      {"null", {Kind::Content, ""}},
      {"plain text\n", {Kind::Raw, "plain text"}},
      {R"({"code":"x"} trailing)", {Kind::Raw, R"({"code":"x"} trailing)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_prove(c.text), c.want) << c.text;
}

TEST(ResearchRules, TheSelfTestReportIsReadStrictly) {
  // With the defaults this is the verdict for a report that cannot be accepted as a whole: no
  // endpoint and the reason other. Rows that name an endpoint expect a well-formed run whose
  // toolCalled is false.
  const auto failed = [](std::optional<std::string> at = std::nullopt,
                         SmokeReason r = SmokeReason::other) {
    return SmokeVerdict::failed(std::move(at), r);
  };
  // The times of the runs are added up and turned into seconds: 1200 + 800 ms gives the 2.0
  // expected below. A run without ms counts as 0.
  const std::string chat_ok = R"({"endpoint":"chat","toolCalled":true,"ms":1200})";
  const std::string resp_ok = R"({"endpoint":"responses","toolCalled":true,"ms":800})";
  // An empty list or a single run is not enough to pass. The known endpoints are shown as Chat and
  // Responses, an unknown one such as grpc as it stands. Reasons are compared with case, so
  // "Timeout" becomes other, as does a null or absent reason.
  struct Case {
    std::string text;
    SmokeVerdict want;
  } cases[] = {
      {R"({"toolRuns":[)" + chat_ok + "," + resp_ok + "]}", {true, 2.0, std::nullopt}},
      {R"({"toolRuns":[)" + chat_ok + "," + resp_ok + "]}\n  \n", {true, 2.0, std::nullopt}},
      {R"({"extra":1,"toolRuns":[{"endpoint":"a","toolCalled":true},{"endpoint":"b","toolCalled":true,"ms":0}]})",
       {true, 0.0, std::nullopt}},
      {R"({"toolRuns":[]})", failed()},
      {R"({"toolRuns":[)" + chat_ok + "]}", failed()},
      {R"({"toolRuns":[{"endpoint":"chat","toolCalled":false,"reason":"timeout"},)" + resp_ok +
           "]}",
       failed("Chat", SmokeReason::timeout)},
      {R"({"toolRuns":[{"endpoint":"chat","toolCalled":false,"reason":"Timeout"},)" + resp_ok +
           "]}",
       failed("Chat", SmokeReason::other)},
      {R"({"toolRuns":[)" + chat_ok +
           R"(,{"endpoint":"responses","toolCalled":false,"reason":"answered_directly"}]})",
       failed("Responses", SmokeReason::answered_directly)},
      {R"({"toolRuns":[)" + chat_ok + R"(,{"endpoint":"grpc","toolCalled":false,"reason":null}]})",
       failed("grpc", SmokeReason::other)},
      {R"({"toolRuns":[)" + chat_ok + R"(,{"endpoint":"","toolCalled":false}]})",
       failed("", SmokeReason::other)},
      {R"({"toolRuns":[)" + chat_ok + "," + resp_ok + "]} trailing", failed()},
      {R"({"toolRuns":[)" + chat_ok + "," + resp_ok + "]}{}", failed()},
      {R"({"toolRuns":[],"toolRuns":[)" + chat_ok + "," + resp_ok + "]}", failed()},
      {R"({"toolRuns":[{"endpoint":"chat","endpoint":"x","toolCalled":true},)" + resp_ok + "]}",
       failed()},
      {R"({"toolRuns":[{"endpoint":"chat","toolCalled":true,"ms":-1},)" + resp_ok + "]}", failed()},
      {R"({"toolRuns":[{"endpoint":"chat","toolCalled":true,"ms":1.5},)" + resp_ok + "]}",
       failed()},
      {R"({"toolRuns":[{"toolCalled":true},)" + resp_ok + "]}", failed()},
      {R"({"toolRuns":[{"endpoint":"chat","toolCalled":"yes"},)" + resp_ok + "]}", failed()},
      {R"({"toolRuns":{}})", failed()},
      {"not json", failed()},
      {"[]", failed()},
      // A key given twice deep inside, and a report nested past the bound of every engine reply.
      {R"({"toolRuns":[)" + chat_ok + "," + resp_ok + R"(],"x":[{"a":{"b":1,"b":2}}]})", failed()},
      {R"({"toolRuns":[)" + chat_ok + "," + resp_ok + R"(],"x":)" + std::string(2000, '[') +
           std::string(2000, ']') + "}",
       failed()},
      // The same key in two objects is no repeat.
      {R"({"toolRuns":[)" + chat_ok + "," + resp_ok + R"(],"x":[{"a":1},{"a":1}]})",
       {true, 2.0, std::nullopt}},
  };
  // Blanks after the report are accepted, further text or a second object is not. A repeated key,
  // a negative or fractional ms, a missing endpoint or a toolCalled that is no boolean spoils the
  // whole report, even when the other run is good.
  for (const auto& c : cases) EXPECT_EQ(verdict(c.text), c.want) << c.text;
}

TEST(ResearchRules, TheSelfTestLineNamesSecondsEndpointAndReason) {
  i18n::EN = true;
  // The seconds are shown with one decimal, so 2.04 in the next check also reads 2.0, and a time
  // of zero is still written out.
  EXPECT_EQ(smoke_line({true, 2.0, std::nullopt}), "Works: the model made a tool call (2.0 s)");
  EXPECT_EQ(smoke_line({true, 2.04, std::nullopt}), "Works: the model made a tool call (2.0 s)");
  EXPECT_EQ(smoke_line({true, 0.0, std::nullopt}), "Works: the model made a tool call (0.0 s)");
  EXPECT_EQ(smoke_line(SmokeVerdict::failed("Responses", SmokeReason::timeout)),
            "Didn't work (Responses): No response for too long. Make sure the engine is running, "
            "then try again.");
  // Without an endpoint the brackets are dropped too, so no empty pair is left in the line.
  EXPECT_EQ(smoke_line(SmokeVerdict::failed()), "Didn't work: The reason is in the logs.");
  // Linux has no menu bar for the app: it is quit from its tray icon.
  EXPECT_EQ(smoke_line(SmokeVerdict::failed("Chat", SmokeReason::serve_unavailable)),
            "Didn't work (Chat): The engine couldn't start. Quit Orvalis from its tray icon's "
            "menu and reopen it. If that doesn't help, check the logs.");
  i18n::EN = false;
  // The Chinese text has to name the tray icon as well, and with no endpoint given it shows no
  // brackets.
  EXPECT_EQ(smoke_line(SmokeVerdict::failed(std::nullopt, SmokeReason::serve_unavailable)),
            "没通：引擎没能启动。从系统托盘图标的菜单退出Solvane模型再打开，还不行就看日志。");
  i18n::EN = true;
  // The logs are offered for the reasons whose text sends the user there, other and
  // serve_unavailable. A timeout gives its own advice, and a success needs none.
  EXPECT_TRUE(offers_logs(SmokeVerdict::failed()));
  EXPECT_TRUE(offers_logs(SmokeVerdict::failed("Chat", SmokeReason::serve_unavailable)));
  EXPECT_FALSE(offers_logs(SmokeVerdict::failed("Responses", SmokeReason::timeout)));
  EXPECT_FALSE(offers_logs({true, 1.0, std::nullopt}));
  EXPECT_EQ(openai_endpoint(11520), "http://localhost:11520/v1");
  i18n::EN = false;
}

}  // namespace

}  // namespace research_rules_test
