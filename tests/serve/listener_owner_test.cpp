/*
 * Checks that the client talks to a port on this machine only when the listening socket belongs to
 * its own user. The first test runs the table reader on fixed kernel text, with no sockets
 * involved. The other two use live listeners: one in this process, which must be accepted and
 * answer a request, and one of another user, which must be refused before any request byte leaves.
 * The refusal is checked through plain, health, POST and streamed requests, since each could open
 * a connection.
 */
#include "serve/listener_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <thread>

#include "foreign_listener.h"
#include "free_port.h"
#include "serve/endpoint.h"
#include "serve/http_get.h"
#include "serve/http_stream.h"

namespace listener = serve::listener;
using namespace std::chrono_literals;

namespace {

// Lines of /proc/net/tcp and /proc/net/tcp6 as a little-endian kernel prints them. Port 0x2D00 is
// 11520, 0x1F90 is 8080.
constexpr std::string_view TCP =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:2D00 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 "
    "11 1 0000000000000000 100 0 0 10 0\n"
    "   1: 00000000:2D00 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1002        0 "
    "12 1 0000000000000000 100 0 0 10 0\n"
    "   2: 0200007F:2D00 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1003        0 "
    "13 1 0000000000000000 100 0 0 10 0\n"
    "   3: 0100007F:2D00 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1004        0 "
    "14 1 0000000000000000 100 0 0 10 0\n"
    "   4: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1005        0 "
    "15 1 0000000000000000 100 0 0 10 0\n"
    "   5: garbage\n";

// An IPv6 address is printed as four 32-bit words, each in host byte order, so the loopback
// address ends in 01000000 and the prefix of a mapped IPv4 address appears as FFFF0000. The uids
// differ from row to row, so a result tells which rows matched.
constexpr std::string_view TCP6 =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000000000000:2D00 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  2001        0 21 1 0000000000000000 100 0 0 10 0\n"
    "   1: 00000000000000000000000001000000:2D00 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  2002        0 22 1 0000000000000000 100 0 0 10 0\n"
    "   2: 0000000000000000FFFF00000100007F:2D00 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  2003        0 23 1 0000000000000000 100 0 0 10 0\n"
    "   3: 0000000000000000FFFF00000200007F:2D00 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  2004        0 24 1 0000000000000000 100 0 0 10 0\n";

}  // namespace

// Owners are expected in table order. The v6 flag tells the reader which address layout the table
// has, and an IPv4 address must then also match mapped entries.
TEST(ListenerOwner, owners_of_the_listeners_that_take_the_address) {
  // htonl leaves 1 unchanged only on a big-endian machine, where the sample addresses would read
  // back to front.
  if (htonl(1) == 1) GTEST_SKIP() << "the sample tables are those of a little-endian kernel";
  struct Case {
    std::string_view table;
    bool v6;
    std::string ip;
    uint16_t port;
    std::vector<uid_t> want;
  };
  const Case cases[] = {
      // 127.0.0.1 and the wildcard listen; 127.0.0.2 does not take 127.0.0.1; a connected socket
      // is no listener; another port is not this one.
      {TCP, false, "127.0.0.1", 11520, {1001, 1002}},
      {TCP, false, "127.0.0.1", 8080, {1005}},
      {TCP, false, "127.0.0.1", 9999, {}},
      {TCP, false, "::1", 11520, {}},
      // The dual-stack wildcard and the mapped 127.0.0.1 take IPv4 connections; ::1 does not.
      {TCP6, true, "127.0.0.1", 11520, {2001, 2003}},
      {TCP6, true, "::1", 11520, {2001, 2002}},
      {TCP6, true, "not an address", 11520, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(listener::owners_in_table(c.table, c.v6, c.ip, c.port), c.want)
        << c.ip << ":" << c.port << (c.v6 ? " in tcp6" : " in tcp");
}

// The positive half matters as much as the refusal: a check that always said no would pass the
// test of the foreign server.
TEST(ListenerOwner, own_listener_is_mine_and_a_port_nobody_holds_is_not) {
  httplib::Server server;
  server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"service": "orvalis"})", "application/json");
  });
  // Binding comes before the thread starts, so the port number is known here and is already held
  // by this process.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  test_port::until_listening(server);
  EXPECT_TRUE(listener::owned_by_me("127.0.0.1", uint16_t(port)));
  const auto reply =
      serve::http::get("http://127.0.0.1:" + std::to_string(port) + "/health", 5000ms);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  // listen_after_bind returns only once the server is stopped, so joining first would hang.
  server.stop();
  t.join();
  // With no listener there is no owner to compare, and that counts as not mine.
  EXPECT_FALSE(listener::owned_by_me("127.0.0.1", test_port::free_port()));
}

// Runs as root, so that the listener can belong to a different user than the test.
TEST(ListenerOwner, server_of_another_user_gets_nothing_from_any_request) {
  if (::geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root to set up";
  const uint16_t port = test_port::free_port();
  test_listener::ForeignListener foreign(port);
  // Without a running foreign server the refusals below would also hold, because nothing would
  // answer, and the test would prove nothing.
  ASSERT_TRUE(foreign.started());
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  EXPECT_FALSE(listener::owned_by_me("127.0.0.1", port));
  EXPECT_FALSE(serve::http::get(base + "/health", 3000ms));
  EXPECT_FALSE(serve::status::health_within_at(base, 3000ms));
  EXPECT_FALSE(serve::http::request("POST", base + "/v1/chat/completions",
                                    {"Authorization: Bearer sk-secret"}, R"({"messages":[]})",
                                    {3000ms, 3000ms}));
  const auto streamed = serve::http::post_streamed(
      base + "/v1/chat/completions", {"Authorization: Bearer sk-secret"}, R"({"stream":true})",
      {3000ms, 3000ms}, [](std::string_view) { return true; });
  EXPECT_EQ(streamed.kind, serve::http::StreamOutcome::Kind::TransportFailed);
  // The refused port is remembered outside the call, so it can be asked for after the request has
  // failed.
  EXPECT_EQ(listener::last_refused_port(), port);

  // This is the decisive check. The calls above could also fail by timing out after sending, and
  // only the count at the other end shows that nothing was sent.
  EXPECT_EQ(foreign.received(), 0) << "no byte of a request reached the other user's server";
}
