/*
 * Tests the small HTTP client used for servers on this machine. parse_reply is checked on raw
 * bytes first, where it must tell a whole reply from one that needs more bytes and from one that
 * can never become valid. The fixture then runs a real server on a thread, and the tests send
 * requests through loopback_get and the callers built on it. They cover chunked replies, the size
 * bound, header lines, refused addresses and the promise not to load libcurl.
 */
#include "serve/loopback_get.h"

#include <dlfcn.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "free_port.h"
#include "serve/chat_calls.h"
#include "serve/endpoint.h"
#include "serve/http_get.h"

using namespace serve;
using namespace std::chrono_literals;
using State = http::Parsed::State;

// at_end says that the peer has closed the connection. It turns an unfinished sized or chunked
// body from More into Bad, and it is what completes a body that has neither a length nor chunks.
TEST(LoopbackReply, replies_read_off_the_socket) {
  struct Case {
    const char* name;
    std::string raw;
    bool at_end;
    State want;
    long status = 0;
    std::string body = {};
  };
  const std::string big(70000, 'x');
  // In the chunked row, size 4 takes {"a" and size 3 takes :1}, with the extension after the
  // semicolon ignored; size 0 ends the body, giving {"a":1}. With a length of 9 and the five bytes
  // of hello, four are still due. Status 204 has no body, so its length of 7 is not waited for.
  const Case cases[] = {
      {"sized body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, State::Whole, 200,
       "hello"},
      {"sized body, header names in any case", "HTTP/1.1 200 OK\r\ncontent-LENGTH:  3 \r\n\r\nabc",
       false, State::Whole, 200, "abc"},
      {"sized body not yet whole", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", false,
       State::More},
      {"sized body cut by the close", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", true,
       State::Bad},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
       "chunked\r\n\r\n4\r\n{\"a\"\r\n3;x=1\r\n:1}\r\n0\r\n\r\n",
       false, State::Whole, 200, "{\"a\":1}"},
      {"chunked without its last chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n", false, State::More},
      {"chunked cut by the close",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n", true, State::Bad},
      {"chunk size no number",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabcd\r\n", false, State::Bad},
      {"body to the close", "HTTP/1.0 503 Busy\r\n\r\n" + big, true, State::Whole, 503, big},
      {"body to the close, still open", "HTTP/1.0 200 OK\r\n\r\npart", false, State::More},
      {"no content", "HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n", false, State::Whole,
       204},
      {"header not yet whole", "HTTP/1.1 200 OK\r\nContent-Len", false, State::More},
      {"closed inside the header", "HTTP/1.1 200 OK\r\nContent-Len", true, State::Bad},
      {"no HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", false, State::Bad},
      {"status no number", "HTTP/1.1 2x0 OK\r\n\r\n", true, State::Bad},
      {"length no number", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, State::Bad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const http::Parsed got = http::parse_reply(c.raw, c.at_end);
    EXPECT_EQ(got.state, c.want);
    // Status and body carry meaning only in a whole reply, so the other rows leave them at their
    // defaults.
    if (c.want != State::Whole) continue;
    EXPECT_EQ(got.reply.status, c.status);
    EXPECT_EQ(got.reply.body, c.body);
  }
}

class LoopbackServer : public ::testing::Test {
 protected:
  // Called by the tests themselves and not from SetUp, because the handlers must be registered
  // before the server starts to listen.
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    test_port::until_listening(server_);
  }
  // The server must stop before the join, since the thread stays in listen_after_bind until then.
  // A thread that was never started is not joinable.
  void TearDown() override {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// The two writes of 12 and 10 bytes travel as separate chunks and must come back as one body of 22
// bytes, with no chunk framing left in it.
TEST_F(LoopbackServer, a_chunked_reply_arrives_whole_and_the_path_is_asked_for) {
  std::string asked;
  server_.Get(R"(/h.*)", [&](const httplib::Request& req, httplib::Response& res) {
    // The handler keeps path, query value and Host, so the test sees what was really sent. The
    // health probe at the end matches the same route and overwrites this, which is why the
    // comparison comes before it.
    asked = req.path + "?" + req.get_param_value("x") + " " + req.get_header_value("Host");
    res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      sink.write(R"({"service": )", 12);
      sink.write(R"("orvalis"})", 10);
      sink.done();
      return true;
    });
  });
  start();
  const auto reply = http::loopback_get(base() + "/health?x=1", 2000ms);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, R"({"service": "orvalis"})");
  EXPECT_EQ(asked, "/health?1 127.0.0.1:" + std::to_string(port_));
  EXPECT_TRUE(status::health_within_at(base(), 2000ms));
}

// The bound is inclusive: a body of 5000 bytes passes with 5000 and is refused with 4999. An
// oversized body gives no reply at all, not a shortened one.
TEST_F(LoopbackServer, a_body_beyond_the_bound_is_no_reply) {
  server_.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(5000, 'x'), "text/plain");
  });
  start();
  EXPECT_TRUE(http::loopback_get(base() + "/health", 2000ms, {}, 5000));
  EXPECT_FALSE(http::loopback_get(base() + "/health", 2000ms, {}, 4999));
}

TEST_F(LoopbackServer, header_lines_go_as_given_and_one_with_a_line_break_sends_nothing) {
  // The handler runs on a server thread while the test reads the count, hence the atomic.
  std::atomic<int> requests = 0;
  std::string authorization;
  server_.Get("/v1/abilities", [&](const httplib::Request& req, httplib::Response& res) {
    ++requests;
    authorization = req.get_header_value("Authorization");
    res.set_content(R"({"chat_kb": true})", "application/json");
  });
  start();
  EXPECT_TRUE(chat::chat_kb_supported_at(base(), "Bearer sk-1"));
  EXPECT_EQ(authorization, "Bearer sk-1");
  // A line break inside a value would start a second header line. Both CRLF and a lone LF must be
  // caught.
  for (const char* broken : {"Bearer sk-1\r\nX-Other: 1", "Bearer sk-1\nX-Other: 1"}) {
    SCOPED_TRACE(broken);
    EXPECT_FALSE(
        http::get(base() + "/v1/abilities", 2000ms, {std::string("Authorization: ") + broken}));
  }
  // Still one, from the good call above: the broken lines were refused before a request was made,
  // not answered with an error.
  EXPECT_EQ(requests, 1);
}

// Covers a loopback port without a listener, a numeric address elsewhere, a host name, the https
// scheme and a URL with no scheme.
TEST(LoopbackGet, addresses_beyond_the_machine_and_ports_nobody_holds_give_nothing) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(test_port::free_port());
  for (const std::string& url :
       {closed + "/health", std::string("http://192.0.2.1:80/health"),
        std::string("http://example.invalid:80/health"), std::string("https://127.0.0.1:1/health"),
        std::string("127.0.0.1:1/health")}) {
    SCOPED_TRACE(url);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(http::loopback_get(url, 5000ms));
    // Refused at once: nothing is dialled that could keep the probe waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4000ms);
  }
}

// The health probe and the abilities read run moments after every start: they must not load
// libcurl, which brings some thirty libraries that would stay mapped for the rest of the run.
TEST_F(LoopbackServer, the_start_up_reads_leave_libcurl_unloaded) {
  // Both handlers give good replies, so the calls below run their full path through parsing and do
  // not stop at a failed request.
  server_.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"service": "orvalis"})", "application/json");
  });
  server_.Get("/v1/abilities", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"chat_kb": true})", "application/json");
  });
  start();
  // CTest runs each suite in a process of its own; a run of the whole program may have loaded it.
  if (dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD) != nullptr)
    GTEST_SKIP() << "a case of another suite in this process loaded libcurl first";
  EXPECT_TRUE(status::health_within_at(base(), 2000ms));
  // A failed probe is part of the promise too, as the client may ask before the server is up.
  EXPECT_FALSE(status::health_within_at(
      "http://127.0.0.1:" + std::to_string(test_port::free_port()), 500ms));
  EXPECT_TRUE(chat::chat_kb_supported_at(base(), "Bearer orvalis"));
  // RTLD_NOLOAD maps nothing itself and returns a handle only for a library already in the
  // process, so null shows that none of the three calls brought it in.
  EXPECT_EQ(dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD), nullptr);
}
