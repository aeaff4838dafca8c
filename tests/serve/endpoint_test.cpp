/*
 * Covers the client's view of the engine's HTTP endpoint: turning error replies into messages,
 * probing health, and taking port and key from the configuration. The health cases talk to a small
 * server inside the test process. The configuration cases run in child processes because the port
 * is fixed at its first reading, and the last case starts and stops the engine double for real.
 */
#include "serve/endpoint.h"

#include <httplib.h>

#include <thread>

#include "engine_double_fixture.h"
#include "free_port.h"
#include "serve/status.h"
#include "texts/i18n.h"

using namespace serve;
using namespace std::chrono_literals;

TEST(ErrorBody, table) {
  // The language is a global switch, set here so that the text comparison at the end does not
  // depend on an earlier case.
  i18n::EN = false;
  struct Case {
    uint16_t status;
    std::string body;
    ErrorBody want;
  };
  using i18n::Message;
  const Message status_text = Message::trf("serve.err.status", {{"code", "503"}});
  // The rows fix the precedence. Status 401 wins over whatever code the body has, then a known
  // code gets its own translated text, then a non-empty message is passed on word for word, and
  // the status text is the last resort. A numeric code is dropped, but the message beside it still
  // counts.
  const Case cases[] = {
      {401,
       R"({"error": {"code": "model_missing", "message": "x"}})",
       {"unauthorized", Message::tr("serve.err.unauthorized")}},
      {500,
       R"({"error": {"code": "metal_compiler_unavailable", "message": "raw"}})",
       {"metal_compiler_unavailable", Message::tr("cli_err.metal_unavailable")}},
      {503, R"({"error": {"code": "busy", "message": ""}})", {"busy", status_text}},
      {503, "<html>oops</html>", {std::nullopt, status_text}},
      {503,
       R"({"error": {"code": 7, "message": "engine says no"}})",
       {std::nullopt, Message::verbatim("engine says no")}},
      {404,
       R"({"error": {"code": "not_found", "message": "no such model"}})",
       {"not_found", Message::verbatim("no such model")}},
  };
  for (const auto& c : cases) {
    const ErrorBody got = error_body(c.status, c.body);
    EXPECT_EQ(got, c.want) << c.body << ": " << got.message;
  }
  EXPECT_EQ(status_text.to_text(), i18n::trf("serve.err.status", {{"code", "503"}}));
}

// Runs a real HTTP server on a thread of its own for one test. A test calls serve() once at most:
// assigning a new thread over one still running would end the program.
class HealthServer : public ::testing::Test {
 protected:
  void serve(int status, std::string body, std::chrono::milliseconds delay = 0ms) {
    // Captures by copy, because the handler runs after serve() has returned and its parameters are
    // gone.
    server_.Get("/health", [=](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(delay);
      res.status = status;
      res.set_content(body, "application/json");
    });
    // Binding happens on the test's thread, so port_ is known before base() is used; only the
    // blocking listen loop moves to the other thread.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    test_port::until_listening(server_);
  }
  void TearDown() override {
    // The listen loop returns only after stop(), so joining first would hang.
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(HealthServer, service_naming_the_engine_with_other_words_is_up) {
  // The engine's name only has to occur in the service text, not equal it.
  serve(200, R"({"service": "the orvalis engine v2"})");
  EXPECT_TRUE(status::health_within_at(base(), 800ms));
}

TEST_F(HealthServer, missing_or_numeric_service_is_down) {
  serve(200, R"({"service": 5, "status": "ok"})");
  EXPECT_FALSE(status::health_within_at(base(), 800ms));
}

TEST_F(HealthServer, error_status_is_down) {
  // The body is a good one, so the status alone must make the probe fail.
  serve(503, R"({"service": "orvalis"})");
  EXPECT_FALSE(status::health_within_at(base(), 800ms));
}

TEST_F(HealthServer, non_json_is_down) {
  serve(200, "orvalis");
  EXPECT_FALSE(status::health_within_at(base(), 800ms));
}

TEST_F(HealthServer, a_slow_reply_is_down_within_the_limit) {
  serve(200, R"({"service": "orvalis"})", 1500ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(status::health_within_at(base(), 300ms));
  // The reply takes 1500 ms and the limit is 300 ms. A bound of 1200 ms fails if the probe waits
  // for the reply, yet leaves 900 ms for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);
}

using EndpointWithDouble = EngineDoubleTest;

// The port is read once per process, so each of these runs in a fresh process of its own: run
// one after the other in one process, the first would decide the second's port.
TEST_F(EndpointWithDouble, port_and_key_come_from_the_configuration) {
  // In this style gtest runs the test binary again for the child instead of only forking, so a
  // port already read in this process is not inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code, since a failed EXPECT inside it would not count in
  // the parent.
  EXPECT_EXIT(
      {
        home_.write(".orvalis/profiles/default/config.toml",
                    "serve_port = 12345\napi_key = \"  sk-1 \"\n");
        bool ok = port() == 12345 && auth_header() == "Bearer sk-1";
        // The key is read afresh; the port is not.
        home_.write(".orvalis/profiles/default/config.toml",
                    "serve_port = 999\napi_key = \"sk 2\"\n");
        ok = ok && port() == 12345;
        ok = ok && auth_header() == "Bearer orvalis";  // unusable key: the install's fallback
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(EndpointWithDouble, one_bad_key_elsewhere_keeps_the_port_and_the_key) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        home_.write(".orvalis/profiles/default/config.toml",
                    "telemetry = \"yes\"\nserve_port = 12345\napi_key = \"sk-1\"\n");
        const bool ok = port() == 12345 && auth_header() == "Bearer sk-1";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(EndpointWithDouble, unreadable_configuration_gives_the_default_port_for_good) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        home_.write(".orvalis/profiles/default/config.toml", "serve_port = [broken");
        bool ok = port() == 11520 && auth_header() == "Bearer orvalis";
        home_.write(".orvalis/profiles/default/config.toml", "serve_port = 12000\n");
        ok = ok && port() == 11520;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(EndpointWithDouble, started_server_answers_health_and_stops) {
  // Must come before anything asks for the port in this process, since that first reading stays.
  configure_free_port();
  i18n::EN = false;
  EXPECT_FALSE(status::health_within(800ms));
  EXPECT_EQ(status::request_failed_msg().to_text(), i18n::tr("serve.err.unreachable"));

  try_start_serve();
  bool up = false;
  // The server starts in the background, so the probe is repeated up to 100 times with 50 ms
  // between tries.
  for (int i = 0; i < 100 && !(up = status::health_within(800ms)); ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(up);
  // The same question now gets another answer: with health responding, a failed request is blamed
  // on slowness, not on an unreachable server.
  EXPECT_EQ(status::request_failed_msg(), i18n::Message::tr("serve.err.slow"));

  status::stop();
  EXPECT_FALSE(status::health_within(800ms));
  const auto runs = argvs();
  // Only the first and last commands are compared, so others may lie between them.
  ASSERT_GE(runs.size(), 2u);
  EXPECT_EQ(runs[0], (std::vector<std::string>{"serve", "--port", std::to_string(port())}));
  EXPECT_EQ(runs.back(), (std::vector<std::string>{"serve", "stop"}));
  // The detached server carries no parent pid either.
  for (const auto& j : invocations()) {
    // Log lines without an env entry have nothing to check here.
    if (j.contains("env")) {
      EXPECT_TRUE(j["env"]["KELVARN_PARENT_PID"].is_null());
    }
  }
}
