// The translation request: the line rules of its reply fed straight into the reader, the request
// languages, the exact body, and the whole request against the engine double's /v1/translate
// (statuses, cut replies, transport failures, what the double received).
#include "serve/translate_calls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "engine_double_fixture.h"
#include "serve/endpoint.h"
#include "serve/runners.h"
#include "texts/i18n.h"

using namespace serve::chat;
using namespace serve::translate;
using namespace std::chrono_literals;

namespace {

// An expected error in the app's own wording, looked up by key; errors that carry the engine's
// words are built with Message::verbatim instead.
Error err(const char* key) { return Error{i18n::Message::tr(key)}; }

// Feeds `body` in one piece, then finishes as a complete body; returns what was sent.
std::vector<StreamEvent> read_all(const std::string& body, bool complete = true) {
  // Reader and receiver share one thread here: every event is sent before the first recv, so the
  // channel has to hold them all without blocking the sender.
  auto [tx, rx] = dessaro_core::chan::channel<StreamEvent>();
  {
    TranslateReader reader(tx);
    reader.feed(body);
    reader.finish(complete);
  }
  // The reader went with its block, and dropping this last sender closes the channel. Without it
  // the loop below would wait for another event after the last one.
  tx.reset();
  std::vector<StreamEvent> out;
  while (auto ev = rx.recv()) out.push_back(std::move(*ev));
  return out;
}

}  // namespace

TEST(TranslateReader, line_rules) {
  // The language switch is global and outlives a test, so it is set here rather than left to
  // whichever test ran before.
  i18n::EN = true;
  // What a done line without usable members gives: truncated is false and there are no timings.
  const Done plain_done{};
  struct Case {
    const char* name;
    std::string body;
    std::vector<StreamEvent> want;
  };
  // A reply ends at done or at an error with a message, and later lines are ignored. If neither
  // comes, the error depends on what was sent before: no Token gives slow, any Token, even an
  // empty one, gives interrupted. 1e400 is beyond the range of a double, yet the delta beside it
  // still has to arrive. The long line holds MAX_LINE letters plus its JSON wrapping, so it is
  // over the bound for certain.
  const std::vector<Case> cases = {
      {"deltas then done, [DONE] never read",
       "data: {\"type\":\"delta\",\"text\":\"Hel\"}\n"
       "data: {\"type\":\"delta\",\"text\":\"lo\"}\n"
       "data: {\"type\":\"done\",\"model\":\"m\",\"truncated\":true,"
       "\"timings\":{\"tok_per_s\":2,\"elapsed_ms\":5}}\n"
       "data: [DONE]\n",
       {Token{"Hel"}, Token{"lo"},
        Done{true, "m",
             vestral_desktop::timings::Timings::parse(
                 nlohmann::json{{"timings", {{"tok_per_s", 2}, {"elapsed_ms", 5}}}}),
             std::nullopt, std::nullopt}}},
      {"data: without a space counts; Data:, data : and short lines are skipped",
       "data:{\"type\":\"delta\",\"text\":\"a\"}\n"
       "Data: {\"type\":\"delta\",\"text\":\"b\"}\n"
       "data : {\"type\":\"delta\",\"text\":\"c\"}\n"
       "data\n"
       "event: delta\n"
       ": comment\n"
       "\n"
       "data: {\"type\":\"done\"}\n",
       {Token{"a"}, plain_done}},
      {"only the end marker is slow", "data: [DONE]\n", {err("serve.err.slow")}},
      {"nothing after done",
       "data: {\"type\":\"done\"}\ndata: {\"type\":\"delta\",\"text\":\"x\"}\n",
       {plain_done}},
      {"done: truncated that is no boolean is false; no timings",
       "data: {\"type\":\"done\",\"truncated\":\"yes\"}\n",
       {plain_done}},
      {"an error without a message is skipped, the next one ends the reply",
       "data: {\"type\":\"error\",\"error\":{\"code\":\"x\"}}\n"
       "data: {\"type\":\"delta\",\"text\":\"t\"}\n"
       "data: {\"type\":\"error\",\"error\":{\"message\":\"boom\"}}\n"
       "data: {\"type\":\"delta\",\"text\":\"after\"}\n",
       {Token{"t"}, Error{i18n::Message::verbatim("boom")}}},
      {"an error with a known code is shown in our words",
       "data: {\"type\":\"error\",\"error\":{\"message\":\"m\",\"code\":\"input_too_large\"}}\n",
       {err("chat.err.too_long")}},
      {"a delta without text, other types and non-JSON are skipped; the end is cut",
       "data: {\"type\":\"delta\"}\n"
       "data: {\"type\":\"delta\",\"text\":5}\n"
       "data: {\"type\":\"ping\"}\n"
       "data: {\"type\":7}\n"
       "data: not json\n",
       {err("serve.err.slow")}},
      {"an empty delta still counts as text for the cut",
       "data: {\"type\":\"delta\",\"text\":\"\"}\n",
       {Token{""}, err("serve.err.interrupted")}},
      {"invalid UTF-8 breaks the reply after text",
       "data: {\"type\":\"delta\",\"text\":\"ok\"}\n"
       "data: {\"type\":\"delta\",\"text\":\"\xff\"}\n"
       "data: {\"type\":\"done\"}\n",
       {Token{"ok"}, err("serve.err.interrupted")}},
      {"a last line without a line feed still counts", "data: {\"type\":\"done\"}", {plain_done}},
      {"a number out of range spoils its member only",
       "data: {\"type\":\"delta\",\"text\":\"a\",\"n\":1e400}\n"
       "data: {\"type\":\"done\",\"truncated\":-1e999}\n",
       {Token{"a"}, plain_done}},
      {"a line past its bound breaks the reply",
       "data: {\"type\":\"delta\",\"text\":\"a\"}\n"
       "data: {\"type\":\"delta\",\"text\":\"" +
           std::string(serve::http::MAX_LINE, 'x') + "\"}\ndata: {\"type\":\"done\"}\n",
       {Token{"a"}, err("serve.err.interrupted")}},
  };
  // Each body is finished as complete, so the slow and interrupted errors come from the lines
  // themselves and not from a reported transport failure.
  for (const auto& c : cases) EXPECT_EQ(read_all(c.body), c.want) << c.name;
}

// Single bytes cut the prefix, the CR LF pair and the two characters, which take three UTF-8 bytes
// each. The reader therefore has to collect a whole line before it checks the UTF-8 or parses the
// JSON.
TEST(TranslateReader, pieces_split_anywhere_give_the_same_events) {
  const std::string body =
      "data: {\"type\":\"delta\",\"text\":\"你好\"}\r\ndata: {\"type\":\"done\"}\n";
  auto [tx, rx] = dessaro_core::chan::channel<StreamEvent>();
  {
    TranslateReader reader(tx);
    // The view points at the loop variable and is valid only during this call, so the reader has
    // to copy whatever it keeps.
    for (char c : body) reader.feed(std::string_view(&c, 1));
    reader.finish(true);
  }
  tx.reset();
  std::vector<StreamEvent> got;
  while (auto ev = rx.recv()) got.push_back(std::move(*ev));
  EXPECT_EQ(got, (std::vector<StreamEvent>{Token{"你好"}, Done{}}));
}

// Without a list the given pair is ignored and the text picks the target: English if it has an
// ideograph and three times the ideographs reach the letter count, otherwise Chinese. One
// ideograph against five letters gives 3 < 5, so zh. Digits alone would pass as 0 ≥ 0, but with no
// ideograph they give zh as well.
TEST(TranslateRequest, request_langs_counts) {
  struct Case {
    const char* name;
    bool has_list;
    std::optional<std::string> source;
    std::string text;
    RequestLangs want;
  };
  const Case cases[] = {
      {"two ideographs, five letters: 3 × 2 ≥ 5", false, "fr", "你好 hello", {"en", std::nullopt}},
      {"one ideograph, five letters", false, std::nullopt, "你 hello", {"zh", std::nullopt}},
      {"digits and punctuation only", false, std::nullopt, "123, 456!", {"zh", std::nullopt}},
      {"extension A and compatibility ideographs count",
       false,
       std::nullopt,
       "\u3400\uF900abc",
       {"en", std::nullopt}},
      {"with a list the pair passes through", true, "ja", "hello", {"fr", "ja"}},
      {"with a list an absent source stays absent",
       true,
       std::nullopt,
       "你好",
       {"fr", std::nullopt}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(request_langs(c.has_list, "fr", c.source, c.text), c.want) << c.name;
}

// Comparing the dumped text fixes the key order and the blanks as well as the values. An absent
// source leaves its key out; it is not sent as null.
TEST(TranslateRequest, body_keys_in_order_text_untrimmed_source_last_when_given) {
  EXPECT_EQ(translate_body("m", "  hi \n", "en", std::nullopt).dump(),
            R"({"model":"m","text":"  hi \n","target":"en","stream":true})");
  EXPECT_EQ(translate_body("/ft/a.gguf", "你好", "fr", "zh").dump(),
            R"({"model":"/ft/a.gguf","text":"你好","target":"fr","stream":true,"source":"zh"})");
}

// Runs the real request against the engine double, which is started as a process of its own. The
// double takes its switches from the environment it is started with, so a test sets them first,
// then calls start_server, then run. A changed switch needs a stop and a new start.
class TranslateStream : public EngineDoubleTest {
 protected:
  void SetUp() override {
    EngineDoubleTest::SetUp();
    i18n::EN = true;
    // Both the server's --port and base() use this number, so a test that starts no server still
    // has an address to try.
    port_ = configure_free_port();
  }
  void TearDown() override {
    // Stops the double before the base class tears down its part; a test that never started one
    // skips the command.
    if (started_) serve::engine::run_blocking({"serve", "stop"}, serve::engine::WORK_LIMIT);
    // The environment belongs to the whole test process, so a switch left set would shape the
    // double of the next test.
    for (const char* v : {"ORVALIS_DOUBLE_TRANSLATE_SCRIPT", "ORVALIS_DOUBLE_TRANSLATE_PACE_MS",
                          "ORVALIS_DOUBLE_TRANSLATE_DROP_AFTER",
                          "ORVALIS_DOUBLE_TRANSLATE_STALL_MS", "ORVALIS_DOUBLE_TRANSLATE_STATUS",
                          "ORVALIS_DOUBLE_TRANSLATE_CODE", "ORVALIS_DOUBLE_TRANSLATE_MESSAGE"})
      ::unsetenv(v);
    EngineDoubleTest::TearDown();
  }
  // Returns void because ASSERT_TRUE leaves the function it stands in with a plain return.
  void start_server() {
    serve::engine::start_detached({"serve", "--port", std::to_string(port_)});
    // Set before the wait, so that TearDown also stops a double that was started but never
    // answered.
    started_ = true;
    // Up once it answers: a second look with its own short limit fails when a loaded machine
    // (or ThreadSanitizer) slows the double just then.
    bool up = false;
    // The loop ends at the first healthy answer. While connections are refused at once, 250 rounds
    // with a 20 ms pause wait about 5 s; rounds that use up their 200 ms limit make it longer.
    for (int i = 0; i < 250 && !(up = serve::status::health_within_at(base(), 200ms)); ++i)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(up) << "the double did not start";
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  Target target() const { return {base(), serve::auth_header(), {}}; }

  // The request runs on its own thread while this one drains the events, so they are taken as they
  // come. The loop ends when the channel closes, and only then is the thread joined.
  std::vector<StreamEvent> run(Target t, const nlohmann::ordered_json& body) {
    auto [tx, rx] = dessaro_core::chan::channel<StreamEvent>();
    // The sender is moved into the thread and on into the call, so no copy stays here to keep the
    // channel open. The lambda is mutable because moving tx out changes its capture.
    std::thread request([t = std::move(t), body, tx = std::move(tx)]() mutable {
      translate_stream_to(t, body, std::move(tx));
    });
    std::vector<StreamEvent> out;
    while (auto ev = rx.recv()) out.push_back(std::move(*ev));
    request.join();
    return out;
  }
  std::vector<StreamEvent> run() { return run(target(), translate_body("m", "hi", "zh", "en")); }

  // The log holds one JSON object per line. Filtering by path leaves out other requests, such as
  // the health checks of start_server, and ordered_json keeps the keys in logged order so that a
  // body can be compared as text.
  std::vector<nlohmann::ordered_json> requests() const {
    std::vector<nlohmann::ordered_json> out;
    std::ifstream in(log_path());
    for (std::string line; std::getline(in, line);) {
      const auto j = nlohmann::ordered_json::parse(line);
      // The contains check has to come first: j is const, and operator[] on a const object must
      // not be given a missing key.
      if (j.contains("http") && j["http"]["path"] == "/v1/translate") out.push_back(j["http"]);
    }
    return out;
  }

  uint16_t port_ = 0;
  bool started_ = false;
};

TEST_F(TranslateStream, built_in_reply_and_the_logged_body_without_the_key) {
  start_server();
  const auto got = run(target(), translate_body("double-translate", "你好", "en", "zh"));
  // Stops the test on another count, as the lines below index all three events.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], StreamEvent(Token{"Hello"}));
  EXPECT_EQ(got[1], StreamEvent(Token{" world"}));
  const auto& done = std::get<Done>(got[2]);
  EXPECT_EQ(done.model, "double-translate");
  EXPECT_TRUE(done.timings.has_value());
  const auto logged = requests();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["authorization"], true);  // a flag, never the key
  EXPECT_EQ(
      logged[0]["body"].dump(),
      R"({"model":"double-translate","text":"你好","target":"en","stream":true,"source":"zh"})");
  std::ifstream in(log_path());
  const std::string whole((std::istreambuf_iterator<char>(in)), {});
  // substr(7) cuts off "Bearer " with its blank, so the search is for the bare key anywhere in the
  // log, not just in the authorization field.
  EXPECT_EQ(whole.find(serve::auth_header().substr(7)), std::string::npos);
}

// The first row pairs 404 with a known code to show that the status wins. The message kaput is set
// for all rows, so the rows with a known code also show that the code wins over the message; only
// the unknown code lets it through.
TEST_F(TranslateStream, error_mapping) {
  struct Case {
    const char* name;
    const char* status;
    const char* code;
    Error want;
  };
  const Case cases[] = {
      {"404 is an engine without the route, whatever the body", "404", "input_too_large",
       err("serve.err.translate_missing")},
      {"401", "401", "unauthorized", err("serve.err.unauthorized")},
      {"a known code", "400", "input_too_large", err("chat.err.too_long")},
      {"an unknown code shows the engine's message", "500", "weird",
       Error{i18n::Message::verbatim("kaput")}},
  };
  ::setenv("ORVALIS_DOUBLE_TRANSLATE_MESSAGE", "kaput", 1);
  // Started once before the loop so that the stop at the head of the first round has a server to
  // stop.
  start_server();
  for (const auto& c : cases) {
    // The double reads its switches per request from its own environment: restart it.
    serve::engine::run_blocking({"serve", "stop"}, serve::engine::WORK_LIMIT);
    ::setenv("ORVALIS_DOUBLE_TRANSLATE_STATUS", c.status, 1);
    ::setenv("ORVALIS_DOUBLE_TRANSLATE_CODE", c.code, 1);
    start_server();
    // The whole list is compared, so a refused request has to give exactly one event and no Token
    // before it.
    EXPECT_EQ(run(), std::vector<StreamEvent>{c.want}) << c.name;
  }
}

// Only the copy of the target gets the wrong header; the double keeps the key it was configured
// with.
TEST_F(TranslateStream, a_wrong_key_is_unauthorized) {
  start_server();
  Target t = target();
  t.authorization = "Bearer not-the-key";
  EXPECT_EQ(run(t, translate_body("m", "hi", "en", std::nullopt)),
            std::vector<StreamEvent>{err("serve.err.unauthorized")});
}

// The script is a whole reply, so the cut comes from the drop switch alone. After one delta the
// text is already on screen and the error is interrupted; with 0 nothing arrives and the same cut
// reads as slow.
TEST_F(TranslateStream, cut_replies) {
  const auto script = home_.write("translate-script.txt",
                                  "data: {\"type\":\"delta\",\"text\":\"a\"}\n"
                                  "data: {\"type\":\"delta\",\"text\":\"b\"}\n"
                                  "data: {\"type\":\"done\"}\n");
  ::setenv("ORVALIS_DOUBLE_TRANSLATE_SCRIPT", script.c_str(), 1);
  ::setenv("ORVALIS_DOUBLE_TRANSLATE_DROP_AFTER", "1", 1);
  start_server();
  EXPECT_EQ(run(), (std::vector<StreamEvent>{Token{"a"}, err("serve.err.interrupted")}));
  serve::engine::run_blocking({"serve", "stop"}, serve::engine::WORK_LIMIT);
  ::setenv("ORVALIS_DOUBLE_TRANSLATE_DROP_AFTER", "0", 1);
  start_server();
  EXPECT_EQ(run(), std::vector<StreamEvent>{err("serve.err.slow")});
}

// The done line after the bad bytes must not rescue the reply: the reader stops at the bad line
// and keeps the Token sent before it.
TEST_F(TranslateStream, invalid_utf8_from_the_engine_breaks_the_reply) {
  const auto script = home_.write("translate-script.txt",
                                  "data: {\"type\":\"delta\",\"text\":\"a\"}\n!bad-utf8\n"
                                  "data: {\"type\":\"done\"}\n");
  ::setenv("ORVALIS_DOUBLE_TRANSLATE_SCRIPT", script.c_str(), 1);
  start_server();
  EXPECT_EQ(run(), (std::vector<StreamEvent>{Token{"a"}, err("serve.err.interrupted")}));
}

TEST_F(TranslateStream, no_head_in_time_is_slow_when_the_engine_answers_its_health) {
  ::setenv("ORVALIS_DOUBLE_TRANSLATE_STALL_MS", "2500", 1);
  start_server();
  Target t = target();
  // Shorter than the 2500 ms stall, so the limit runs out before the reply's head arrives. The
  // double is still up, which makes this slow and not unreachable.
  t.limits.idle = 1s;
  EXPECT_EQ(run(t, translate_body("m", "hi", "en", std::nullopt)),
            std::vector<StreamEvent>{err("serve.err.slow")});
}

// No start_server here: nothing listens on the chosen port, so the connection itself fails.
TEST_F(TranslateStream, refused_without_an_engine_is_unreachable) {
  EXPECT_EQ(run(), std::vector<StreamEvent>{err("serve.err.unreachable")});
}
