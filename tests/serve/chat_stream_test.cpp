// The streamed chat and vision requests and the knowledge-base support question, against the
// engine double's local endpoint: what arrives on the channel, and what the double received.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine_double_fixture.h"
#include "serve/chat_calls.h"
#include "serve/endpoint.h"
#include "serve/runners.h"
#include "serve/vision_calls.h"
#include "texts/i18n.h"

using namespace serve::chat;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Environment variables that the cases below set to shape the double's behaviour. They live in the
// test process, so one left set would change the server of a later case; TearDown unsets the whole
// list. A case that sets a new switch needs it added here.
const char* const SWITCHES[] = {
    "ORVALIS_DOUBLE_CHAT_SCRIPT",     "ORVALIS_DOUBLE_CHAT_RATE",
    "ORVALIS_DOUBLE_CHAT_DROP_AFTER", "ORVALIS_DOUBLE_CHAT_NO_DONE",
    "ORVALIS_DOUBLE_CHAT_CRLF",       "ORVALIS_DOUBLE_CHAT_NO_FINAL_LF",
    "ORVALIS_DOUBLE_CHAT_STALL_MS",   "ORVALIS_DOUBLE_CHAT_STATUS",
    "ORVALIS_DOUBLE_CHAT_CODE",       "ORVALIS_DOUBLE_CHAT_MESSAGE",
    "ORVALIS_DOUBLE_CHAT_KB",         "ORVALIS_DOUBLE_ABILITIES_DELAY_MS",
    "ORVALIS_DOUBLE_ABILITIES_STATUS"};

// Two lists filled in step: at[i] is the moment events[i] came out of the channel, so a case can
// check pacing as well as content.
struct Received {
  std::vector<StreamEvent> events;
  std::vector<std::chrono::steady_clock::time_point> at;
};

}  // namespace

// A case sets its switches, calls start_server(), sends a body through run() and checks the
// events. chat_requests() then gives the other side, read from the double's log. Switches set
// after the start come too late for the running server, which is why cases with several settings
// start a new one for each.
class ChatStream : public EngineDoubleTest {
 protected:
  void SetUp() override {
    EngineDoubleTest::SetUp();
    i18n::EN = true;
    port_ = configure_free_port();
  }
  void TearDown() override {
    // The stop command runs while the base fixture is still set up, and only when a server was
    // started; the case without an engine has nothing to stop.
    if (started_) serve::engine::run_blocking({"serve", "stop"}, serve::engine::WORK_LIMIT);
    for (const char* v : SWITCHES) ::unsetenv(v);
    EngineDoubleTest::TearDown();
  }

  // Starts the double's server with the switches set so far.
  void start_server() {
    serve::engine::start_detached({"serve", "--port", std::to_string(port_)});
    started_ = true;
    // Up once it answers: a second look with its own short limit fails when a loaded machine
    // (or ThreadSanitizer) slows the double just then.
    bool up = false;
    // The assignment in the condition ends the loop at the first healthy answer. The pauses alone
    // add up to 250 × 20 ms = 5 s; if each probe also used its 200 ms limit, the wait would reach
    // about 55 s before giving up.
    for (int i = 0; i < 250 && !(up = serve::status::health_within_at(base(), 200ms)); ++i)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(up) << "the double did not start";
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  Target target() const { return {base(), serve::auth_header(), {}}; }

  // The request gets a thread of its own, so this one can stamp events as they arrive. The only
  // sender is moved into that thread and on into the call; were a copy kept here, the channel
  // would never close and the loop below would not end.
  Received run(const nlohmann::ordered_json& body, Target t) {
    auto [tx, rx] = dessaro_core::chan::channel<StreamEvent>();
    std::thread request([t = std::move(t), body, tx = std::move(tx)]() mutable {
      stream_chat_body_to(t, body, std::move(tx));
    });
    Received out;
    // An empty result means the sender is gone and the queue is drained, so the loop needs no
    // special last event and also ends after an Error.
    while (auto ev = rx.recv()) {
      out.events.push_back(std::move(*ev));
      out.at.push_back(std::chrono::steady_clock::now());
    }
    request.join();
    return out;
  }
  Received run(const nlohmann::ordered_json& body) { return run(body, target()); }

  // Built anew on each call with the same arguments, so a case can send one copy and compare the
  // double's record with another.
  static nlohmann::ordered_json hello_body() {
    const std::vector<Turn> turns = {{true, "Hello?"}};
    return chat_body("double-chat", std::nullopt, turns, 0, std::nullopt);
  }

  // Keeps arrival order and skips events of other kinds, so progress, Done and Error don't count
  // towards the number of tokens.
  std::vector<std::string> tokens(const Received& r) const {
    std::vector<std::string> out;
    for (const auto& e : r.events)
      if (const auto* t = std::get_if<Token>(&e)) out.push_back(t->text);
    return out;
  }

  // The double logs one JSON object per line, and not only HTTP requests; lines without "http" and
  // requests for other paths are skipped. The ordered type keeps members as they were written,
  // which the comparisons of dumped text depend on.
  std::vector<nlohmann::ordered_json> chat_requests() const {
    std::vector<nlohmann::ordered_json> out;
    std::ifstream in(log_path());
    for (std::string line; std::getline(in, line);) {
      const auto j = nlohmann::ordered_json::parse(line);
      if (j.contains("http") && j["http"]["path"] == "/v1/chat/completions")
        out.push_back(j["http"]);
    }
    return out;
  }

  uint16_t port_ = 0;
  // Tells TearDown whether a stop is due. A case that has stopped its last server itself may clear
  // it.
  bool started_ = false;
};

TEST_F(ChatStream, streams_at_the_set_rate_and_the_double_gets_the_exact_body) {
  ::setenv("ORVALIS_DOUBLE_CHAT_RATE", "20", 1);
  start_server();
  // At 20 chunks a second the gap is 50 ms, so seven chunks have six gaps, about 300 ms from first
  // to last. The 200 ms asked for below leaves room for uneven scheduling but still fails if the
  // reply is handed over in one go.
  const auto got = run(hello_body());
  ASSERT_EQ(tokens(got),
            (std::vector<std::string>{"<think>\nThinking it over.", "</think>\n\nHello", " from",
                                      " the", " engine", " double."}));
  const auto* done = std::get_if<Done>(&got.events.back());
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->model, "double-chat");
  EXPECT_FALSE(done->truncated);
  EXPECT_TRUE(done->timings.has_value());
  // Seven chunks at 20 a second: the answer grows over time instead of arriving at once.
  EXPECT_GE(got.at.back() - got.at.front(), 200ms);

  const auto requests = chat_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0]["authorization"].get<bool>());
  // Compared as text, not as JSON values, so a change in member order fails too.
  EXPECT_EQ(requests[0]["body"].dump(), hello_body().dump());
}

TEST_F(ChatStream, a_dropped_connection_after_tokens_is_interrupted) {
  ::setenv("ORVALIS_DOUBLE_CHAT_DROP_AFTER", "3", 1);
  start_server();
  const auto got = run(hello_body());
  // The tokens that came before the drop are still delivered; the error follows them as the last
  // event and does not replace them.
  EXPECT_EQ(tokens(got).size(), 3u);
  EXPECT_EQ(got.events.back(), StreamEvent(Error{i18n::Message::tr("serve.err.interrupted")}));
}

TEST_F(ChatStream, line_format_switches) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    bool want_done;
  };
  const Case cases[] = {
      {"no end marker", {{"ORVALIS_DOUBLE_CHAT_NO_DONE", "1"}}, false},
      {"CR LF and no final line feed",
       {{"ORVALIS_DOUBLE_CHAT_CRLF", "1"}, {"ORVALIS_DOUBLE_CHAT_NO_FINAL_LF", "1"}},
       true},
  };
  // The switches must be set before the start, so each case has its own server on the same port
  // and stops it before the next one needs that port.
  for (const auto& c : cases) {
    for (const auto& [k, v] : c.env) ::setenv(k, v, 1);
    start_server();
    const auto got = run(hello_body());
    EXPECT_EQ(tokens(got).size(), 6u) << c.name;
    // Without the end marker the reply counts as unfinished even though its six tokens arrived. CR
    // LF line ends and a missing last line feed must not have that effect.
    EXPECT_EQ(std::holds_alternative<Done>(got.events.back()), c.want_done) << c.name;
    serve::engine::run_blocking({"serve", "stop"}, serve::engine::WORK_LIMIT);
    for (const auto& [k, v] : c.env) ::unsetenv(k);
  }
}

TEST_F(ChatStream, error_statuses_become_texts) {
  ::setenv("ORVALIS_DOUBLE_CHAT_STATUS", "400", 1);
  ::setenv("ORVALIS_DOUBLE_CHAT_CODE", "input_too_large", 1);
  start_server();
  EXPECT_EQ(run(hello_body()).events,
            std::vector<StreamEvent>{Error{i18n::Message::tr("chat.err.too_long")}});
  // Same server, still set to answer 400: the wrong key has to be reported as such and not as the
  // scripted status.
  Target wrong_key = target();
  wrong_key.authorization = "Bearer not-the-key";
  EXPECT_EQ(run(hello_body(), wrong_key).events,
            std::vector<StreamEvent>{Error{i18n::Message::tr("serve.err.unauthorized")}});
}

TEST_F(ChatStream, no_head_within_the_wait_is_slow_when_the_engine_is_up) {
  ::setenv("ORVALIS_DOUBLE_CHAT_STALL_MS", "2500", 1);
  start_server();
  Target t = target();
  // One second of patience against a 2.5 s stall, so the limit runs out before the response head
  // comes. The server is still up, hence "slow" here where the next case expects "unreachable".
  t.limits.idle = 1s;
  EXPECT_EQ(run(hello_body(), t).events,
            std::vector<StreamEvent>{Error{i18n::Message::tr("serve.err.slow")}});
}

TEST_F(ChatStream, no_engine_is_unreachable) {
  // No start_server() here, so nothing was started on the port chosen in SetUp.
  EXPECT_EQ(run(hello_body()).events,
            std::vector<StreamEvent>{Error{i18n::Message::tr("serve.err.unreachable")}});
}

TEST_F(ChatStream, a_receiver_that_goes_away_ends_the_request) {
  ::setenv("ORVALIS_DOUBLE_CHAT_RATE", "2", 1);  // the whole reply would take 3.5 s
  start_server();
  // Written out instead of using run(), which reads until the channel closes; this case has to
  // drop its receiver after the first event.
  auto [tx, rx] = dessaro_core::chan::channel<StreamEvent>();
  const auto start = std::chrono::steady_clock::now();
  std::thread request([t = target(), tx = std::move(tx)]() mutable {
    stream_chat_body_to(t, hello_body(), std::move(tx));
  });
  ASSERT_TRUE(rx.recv().has_value());
  // With the receiver gone, the request should end early and let join() return. At two chunks a
  // second the next one is due half a second later, so 2.5 s is ample, yet below the 3.5 s of a
  // reply read to its end.
  rx.reset();
  request.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

// Seven script lines give six events. The raw keep-alive comment yields none, and the last line,
// which has no choices, yields none of its own: its kb and x_video members turn up in Done, as
// does the "length" finish reason, read as truncated.
TEST_F(ChatStream, scripted_reply_carries_the_engine_extensions) {
  const auto script = home_.write(
      "chat-script.txt",
      "!raw : keep-alive\n"
      R"({"x_kb_progress": {"files_done": 1, "files_total": 2}})"
      "\n"
      R"({"x_prefill_progress": {"done": 50, "total": 100}})"
      "\n"
      R"({"x_context_compressing": {}})"
      "\n"
      R"({"x_context_compressed": {}})"
      "\n"
      R"({"model": "m", "choices": [{"delta": {"content": "See [1]."}, "finish_reason": "length"}]})"
      "\n"
      R"({"kb": {"hits": [{"n": 1, "file": "/k/a.md", "snippet": "s"}], "dropped": 0, "digest": {"docs": 3}}, "x_video": {"frames": 12}})"
      "\n");
  ::setenv("ORVALIS_DOUBLE_CHAT_SCRIPT", script.c_str(), 1);
  start_server();
  const auto got = run(hello_body());
  ASSERT_EQ(got.events.size(), 6u);
  EXPECT_EQ(got.events[0], StreamEvent(KbProgress{1, 2}));
  EXPECT_EQ(got.events[1], StreamEvent(Prefill{50, 100}));
  EXPECT_EQ(got.events[2], StreamEvent(ContextCompressing{}));
  EXPECT_EQ(got.events[3], StreamEvent(ContextCompressed{}));
  EXPECT_EQ(got.events[4], StreamEvent(Token{"See [1]."}));
  const auto& done = std::get<Done>(got.events[5]);
  EXPECT_TRUE(done.truncated);
  EXPECT_EQ(done.video_frames, 12u);
  ASSERT_TRUE(done.kb.has_value());
  EXPECT_EQ(done.kb->digest_docs, 3u);
  EXPECT_EQ(done.kb->hits.size(), 1u);
}

TEST_F(ChatStream, vision_body_reaches_the_engine_in_order) {
  start_server();
  const std::vector<Turn> turns = {{true, "What is this?"}};
  // The key 0 is the index of the turn the image belongs to. In the body the image part comes
  // before that turn's text.
  const serve::vision::MediaMap media = {{0, {"data:image/png;base64,AAAA"}}};
  const auto body = serve::vision::vision_body("double-vision", turns, media);
  EXPECT_TRUE(std::holds_alternative<Done>(run(body).events.back()));
  const auto requests = chat_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["body"].dump(),
            R"({"model":"double-vision","messages":[{"role":"user","content":[)"
            R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}},)"
            R"({"type":"text","text":"What is this?"}]}],"stream":true,"image_max_px":1280})");
}

// A string "true", the number 1 and null count as no support. So does a correct answer that takes
// 3.6 s, which means the question must give up sooner than that.
TEST_F(ChatStream, chat_kb_support_is_only_a_boolean_true) {
  struct Case {
    const char* chat_kb;
    const char* delay_ms;
    bool want;
  };
  const Case cases[] = {
      {"true", "0", true}, {"false", "0", false}, {"\"true\"", "0", false},
      {"1", "0", false},   {"null", "0", false},  {"true", "3600", false},
  };
  for (const auto& c : cases) {
    ::setenv("ORVALIS_DOUBLE_CHAT_KB", c.chat_kb, 1);
    ::setenv("ORVALIS_DOUBLE_ABILITIES_DELAY_MS", c.delay_ms, 1);
    start_server();
    EXPECT_EQ(chat_kb_supported_at(base(), serve::auth_header()), c.want)
        << c.chat_kb << " after " << c.delay_ms;
    // The wrong key is tried only where the right one gave true; in the other cases false would
    // prove nothing about the key.
    if (c.want) {
      EXPECT_FALSE(chat_kb_supported_at(base(), "Bearer wrong"));
    }
    serve::engine::run_blocking({"serve", "stop"}, serve::engine::WORK_LIMIT);
  }
  // A reply without the member, and an error status.
  for (const auto& [chat_kb, status] : {std::pair{"absent", "0"}, std::pair{"true", "500"}}) {
    ::setenv("ORVALIS_DOUBLE_CHAT_KB", chat_kb, 1);
    ::setenv("ORVALIS_DOUBLE_ABILITIES_DELAY_MS", "0", 1);
    ::setenv("ORVALIS_DOUBLE_ABILITIES_STATUS", status, 1);
    start_server();
    EXPECT_FALSE(chat_kb_supported_at(base(), serve::auth_header())) << chat_kb << " " << status;
    serve::engine::run_blocking({"serve", "stop"}, serve::engine::WORK_LIMIT);
  }
  ::unsetenv("ORVALIS_DOUBLE_ABILITIES_STATUS");
  // The loops above have already stopped their servers, so TearDown need not run the stop command
  // again.
  started_ = false;
}
