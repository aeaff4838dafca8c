// The OCR request: the reply table (segments in order, the "text" fallback, incompleteness, a reply
// of neither) and the upload against the engine double (file name, escaping, scripted failures).
#include "serve/ocr_calls.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "engine_double_fixture.h"
#include "serve/endpoint.h"
#include "serve/runners.h"
#include "texts/i18n.h"

using namespace serve_ocr;
using nlohmann::json;
using serve::transcribe::Incomplete;
using Kind = OcrSegment::Kind;

// Each reply is parsed without a server. Segments are compared in order, so a dropped entry must
// not shift or replace its neighbours.
TEST(OcrReply, segments_markdown_and_incompleteness) {
  struct Case {
    const char* name;
    json reply;
    std::vector<OcrSegment> segments;
    std::string markdown;
    Incomplete incomplete;
  };
  // In the first row six entries give two segments: the figure has an unknown type, the text lacks
  // content, the table lacks html, and 7 is no object. "text" serves only when "segments" is
  // absent; an empty array counts as present. It also stands in for a missing markdown, but a
  // given markdown wins, as with "t" and "m". An incomplete value that is not understood still
  // marks the reply as incomplete.
  const std::vector<Case> cases = {
      {"text, table, unknown type dropped in order",
       {{"segments",
         {{{"type", "text"}, {"content", "A"}},
          {{"type", "figure"}, {"content", "x"}},
          {{"type", "table"}, {"html", "<table></table>"}},
          {{"type", "text"}, {"html", "no content"}},
          {{"type", "table"}, {"content", "no html"}},
          7}},
        {"markdown", "# A"}},
       {{Kind::Text, "A"}, {Kind::Table, "<table></table>"}},
       "# A",
       Incomplete::None},
      {"only text: one segment, text is the markdown",
       {{"text", "plain"}},
       {{Kind::Text, "plain"}},
       "plain",
       Incomplete::None},
      {"empty segments win over text; markdown missing is empty",
       {{"segments", json::array()}, {"text", "ignored"}},
       {},
       "",
       Incomplete::None},
      {"output_limit code",
       {{"text", "t"}, {"markdown", "m"}, {"incomplete", {{"code", "output_limit"}}}},
       {{Kind::Text, "t"}},
       "m",
       Incomplete::OutputLimit},
      {"repeat_trimmed code",
       {{"text", "t"}, {"incomplete", {{"code", "repeat_trimmed"}}}},
       {{Kind::Text, "t"}},
       "t",
       Incomplete::RepeatTrimmed},
      {"any other non-null value is repeat_trimmed",
       {{"text", "t"}, {"incomplete", true}},
       {{Kind::Text, "t"}},
       "t",
       Incomplete::RepeatTrimmed},
      {"unknown code is repeat_trimmed",
       {{"text", "t"}, {"incomplete", {{"code", "what"}}}},
       {{Kind::Text, "t"}},
       "t",
       Incomplete::RepeatTrimmed},
      {"null incomplete is none",
       {{"text", "t"}, {"incomplete", nullptr}},
       {{Kind::Text, "t"}},
       "t",
       Incomplete::None},
  };
  for (const auto& c : cases) {
    const auto got = parse_reply(c.reply);
    // parse_reply returns either a result or a message. The assertion keeps std::get from throwing
    // on the wrong one and names the row.
    ASSERT_TRUE(std::holds_alternative<OcrResult>(got)) << c.name;
    const auto& r = std::get<OcrResult>(got);
    EXPECT_EQ(r.segments, c.segments) << c.name;
    EXPECT_EQ(r.markdown, c.markdown) << c.name;
    EXPECT_EQ(r.incomplete, c.incomplete) << c.name;
  }
}

TEST(OcrReply, timings_and_bad_replies) {
  const auto got =
      parse_reply({{"text", "t"}, {"timings", {{"tok_per_s", 5.0}, {"elapsed_ms", 9}}}});
  // Timings are optional, so their presence is asserted before the value is read through them.
  ASSERT_TRUE(std::get<OcrResult>(got).timings);
  EXPECT_EQ(std::get<OcrResult>(got).timings->elapsed_ms, 9u);
  // The language switch is global and is read when a message becomes text, so it is set before the
  // comparison with English words.
  i18n::EN = true;
  // The bad replies are an object with neither key, a reply that is no object, a text that is a
  // number and segments that are no array. A key of the wrong type is an error, while a bad entry
  // inside the segments array is merely dropped.
  for (const json& bad :
       {json::object(), json::array(), json{{"text", 3}}, json{{"segments", 1}}}) {
    const auto r = parse_reply(bad);
    ASSERT_TRUE(std::holds_alternative<i18n::Message>(r)) << bad.dump();
    EXPECT_EQ(std::get<i18n::Message>(r).to_text(), "Unexpected response from the engine");
  }
}

namespace {

using namespace std::chrono_literals;

// Runs the engine double as a real server process in the test's own home directory. The double is
// set up through environment variables, and the uploads it receives are read back from files.
class OcrDouble : public EngineDoubleTest {
 protected:
  // The base class goes first, as it provides the home directory used here. The body directory is
  // set before any server starts, because a process takes its environment at launch.
  void SetUp() override {
    EngineDoubleTest::SetUp();
    port_ = configure_free_port();
    std::filesystem::create_directories(bodies());
    ::setenv("ORVALIS_DOUBLE_ASR_BODY_DIR", bodies().c_str(), 1);
  }
  // Takes things down in reverse: the server is stopped while its settings still stand, then the
  // variables go, then the base class cleans up. Unsetting keeps a script from leaking into the
  // next test of this process.
  void TearDown() override {
    if (started_) serve::engine::run_blocking({"serve", "stop"}, serve::engine::WORK_LIMIT);
    for (const char* v : {"ORVALIS_DOUBLE_OCR_SCRIPT", "ORVALIS_DOUBLE_ASR_BODY_DIR"})
      ::unsetenv(v);
    EngineDoubleTest::TearDown();
  }
  void start_server() {
    serve::engine::start_detached({"serve", "--port", std::to_string(port_)});
    // Set before the wait, so that TearDown stops the server even when it never answers.
    started_ = true;
    // Up once it answers: a second look with its own short limit fails when a loaded machine
    // (or ThreadSanitizer) slows the double just then.
    bool up = false;
    // Up to 250 probes of at most 200 ms with pauses of 20 ms: about 5 seconds of pauses, and near
    // 55 seconds if each probe uses its whole limit. The condition stores the answer, so the loop
    // ends on the first success without a pause.
    for (int i = 0; i < 250 && !(up = serve::status::health_within_at(base(), 200ms)); ++i)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(up) << "the double did not start";
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::filesystem::path bodies() const { return home_.path() / "bodies"; }
  // The stream is a temporary that closes at the end of its statement, so the bytes are on disk
  // before the path is handed out.
  std::filesystem::path image(const std::string& name, std::string_view bytes) const {
    const auto p = home_.path() / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // A file that does not exist reads as an empty string, so the searches on it fail and no
  // exception is thrown.
  std::string kept(const std::string& name) const {
    std::ifstream in(bodies() / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  uint16_t port_ = 0;
  bool started_ = false;
};

}  // namespace

// One server takes all the uploads, and the file name selects the scripted answer.
TEST_F(OcrDouble, upload_and_scripted_replies) {
  const auto script = home_.path() / "ocr-script.txt";
  // A script line is the file name, a tab, the status, a space and the body up to the line break.
  // Both the file and its variable must be in place before start_server.
  std::ofstream(script)
      << "table.png\t200 "
      << R"({"segments":[{"type":"table","html":"<table><tr><td>1</td></tr></table>"}],"markdown":"|1|"})"
      << "\nboom.png\t500 "
      << R"({"error":{"code":"internal","message":"ocr exploded"}})"
      << "\ngarbage.png\t200 not json at all\n";
  ::setenv("ORVALIS_DOUBLE_OCR_SCRIPT", script.c_str(), 1);
  start_server();
  i18n::EN = true;

  const auto table = ocr_at(base(), image("table.png", "PNG1").string(), "ocr-m");
  ASSERT_TRUE(std::holds_alternative<OcrResult>(table));
  EXPECT_EQ(std::get<OcrResult>(table).segments,
            (std::vector<OcrSegment>{{Kind::Table, "<table><tr><td>1</td></tr></table>"}}));
  // The first upload is kept under number 0. The checks look at the raw multipart text: a blank
  // line parts the headers from the value, and CRLF closes it, so the image bytes must arrive
  // unchanged between the two.
  const std::string body = kept("ocr-0.body");
  EXPECT_NE(body.find("name=\"model\"\r\n\r\nocr-m\r\n"), std::string::npos) << body;
  EXPECT_NE(body.find("filename=\"table.png\""), std::string::npos) << body;
  EXPECT_NE(body.find("\r\n\r\nPNG1\r\n"), std::string::npos) << body;

  // On an error status the engine's own words must reach the user, so the message is searched for
  // them.
  const auto boom = ocr_at(base(), image("boom.png", "x").string(), "ocr-m");
  ASSERT_TRUE(std::holds_alternative<i18n::Message>(boom));
  EXPECT_NE(std::get<i18n::Message>(boom).to_text().find("ocr exploded"), std::string::npos);

  // Status 200 alone is not enough. The messages are compared as such, not as text, so the
  // language does not matter here.
  const auto garbage = ocr_at(base(), image("garbage.png", "x").string(), "ocr-m");
  ASSERT_TRUE(std::holds_alternative<i18n::Message>(garbage));
  EXPECT_EQ(std::get<i18n::Message>(garbage), i18n::Message::tr("serve.err.bad_response"));

  // This name has no line in the script, so the double answers by itself with the name it
  // received.
  const auto plain = ocr_at(base(), image("a\"b.png", "x").string(), "ocr-m");
  ASSERT_TRUE(std::holds_alternative<OcrResult>(plain));
  // The quote in the name is escaped, so the header ends where it should.
  EXPECT_EQ(std::get<OcrResult>(plain).markdown, "text of a%22b.png");

  // A file that cannot be read comes back as a message like other failures, not as an exception.
  const auto missing = ocr_at(base(), (home_.path() / "absent.png").string(), "ocr-m");
  EXPECT_TRUE(std::holds_alternative<i18n::Message>(missing));
}
