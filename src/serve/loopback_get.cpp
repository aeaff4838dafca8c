/*
 * Fetches one URL from a loopback server with a plain HTTP/1.x GET over a non-blocking socket.
 * `loopback_get` connects, has the listener's owner checked, sends the request, then appends what
 * arrives to one buffer and gives the whole buffer to `parse_reply` after each read. `parse_reply`
 * keeps no state between calls: it starts again from the first byte and answers that the reply is
 * whole, needs more or is bad. One deadline is shared by the waits for connecting, sending and
 * receiving.
 */
#include "serve/loopback_get.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "serve/listener_owner.h"

namespace serve::http {

namespace {

using Clock = std::chrono::steady_clock;
using State = Parsed::State;

// The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
// The casts are needed because std::tolower is undefined for negative char values.
bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The whole text must be the number: "12x", an empty text or a value too large for T gives
// nothing. from_chars skips no leading spaces, so callers trim first.
template <typename T>
std::optional<T> number(std::string_view s, int base = 10) {
  T v{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// The chunks of a chunked body from `at`, joined; More while the last chunk has not come.
Parsed dechunk(std::string_view raw, size_t at, long status) {
  // For "5\r\nhello\r\n0\r\n\r\n" with `at` 0, the size line ends at 1 and the data starts at 3;
  // 10 bytes must be there before "hello" is taken, and `at` moves to 10 for the last chunk.
  Parsed out{State::More, {status, {}}};
  for (;;) {
    const size_t eol = raw.find("\r\n", at);
    if (eol == std::string_view::npos) return {};
    std::string_view size_text = raw.substr(at, eol - at);
    // Anything after ';' is a chunk extension and is ignored; the size is hexadecimal, so "1a;x=y"
    // means 26 bytes.
    size_text = trimmed(size_text.substr(0, size_text.find(';')));
    const auto size = number<size_t>(size_text, 16);
    if (!size) return {State::Bad, {}};
    at = eol + 2;
    if (*size == 0) {
      // Trailers, if any, end with an empty line.
      const size_t end = raw.find("\r\n\r\n", at - 2);
      if (end == std::string_view::npos) return {};
      out.state = State::Whole;
      return out;
    }
    if (raw.size() < at + *size + 2) return {};
    out.reply.body.append(raw.substr(at, *size));
    if (raw.substr(at + *size, 2) != "\r\n") return {State::Bad, {}};
    at += *size + 2;
  }
}

// 1 when `fd` is ready for `events` (or failed) before the deadline, 0 when the deadline came,
// -1 when the wait itself failed.
int wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Computed anew on each pass, so a wait interrupted by a signal does not start the full time
    // again. Less than one millisecond left counts as the deadline reached.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n;
    // A hang-up or socket error counts as ready, so the caller's next socket call reports the
    // actual failure.
    return (p.revents & (events | POLLHUP | POLLERR)) ? 1 : 0;
  }
}

// A socket of the address's family connected to it within the deadline; -1 on any failure.
int connect_within(const std::string& ip, uint16_t port, Clock::time_point deadline) {
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = AF_INET;
  if (auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
      ::inet_pton(AF_INET, ip.c_str(), &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(port);
    len = sizeof(sockaddr_in);
  } else if (auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
             ::inet_pton(AF_INET6, ip.c_str(), &a6->sin6_addr) == 1) {
    family = AF_INET6;
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(port);
    len = sizeof(sockaddr_in6);
  } else {
    return -1;
  }
  // Loopback only: another address is never dialled from here.
  const bool loopback =
      family == AF_INET
          ? (ntohl(reinterpret_cast<sockaddr_in*>(&addr)->sin_addr.s_addr) >> 24) == 127
          : IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr);
  if (!loopback) return -1;
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      ::close(fd);
      return -1;
    }
    // A socket also becomes writable when its connection fails, so only SO_ERROR tells whether the
    // connect succeeded.
    int error = 0;
    socklen_t error_len = sizeof(error);
    if (wait_for(fd, POLLOUT, deadline) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_len) != 0 || error != 0) {
      ::close(fd);
      return -1;
    }
  }
  // The descriptor is still non-blocking, and the caller must close it.
  return fd;
}

}  // namespace

Parsed parse_reply(std::string_view raw, bool at_end) {
  const size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return {at_end ? State::Bad : State::More, {}};
  // Keeps the line break of the last header line, so each search for a line end in the loop below
  // finds one.
  const std::string_view head = raw.substr(0, head_end + 2);
  // "HTTP/1.1 200 OK"
  const size_t first_eol = head.find("\r\n");
  const std::string_view status_line = head.substr(0, first_eol);
  // The version takes 8 characters, the space is at index 8 and the status code fills 9 to 11,
  // hence the minimum of 12.
  if (status_line.substr(0, 7) != "HTTP/1." || status_line.size() < 12 || status_line[8] != ' ')
    return {State::Bad, {}};
  const auto status = number<long>(status_line.substr(9, 3));
  if (!status || *status < 100) return {State::Bad, {}};
  std::optional<size_t> length;
  bool chunked = false;
  for (size_t at = first_eol + 2; at < head.size();) {
    const size_t eol = head.find("\r\n", at);
    const std::string_view line = head.substr(at, eol - at);
    at = eol + 2;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trimmed(line.substr(0, colon));
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (same_letters(name, "content-length")) {
      length = number<size_t>(value);
      if (!length) return {State::Bad, {}};
    } else if (same_letters(name, "transfer-encoding")) {
      chunked = value.find("chunked") != std::string_view::npos;
    }
  }
  const size_t body_at = head_end + 4;
  // A reply of these has no body whatever its header says.
  if (*status < 200 || *status == 204 || *status == 304) return {State::Whole, {*status, {}}};
  // Chunked framing is looked at before the length, so a Content-Length sent along with it has no
  // effect on the body.
  if (chunked) {
    Parsed p = dechunk(raw, body_at, *status);
    if (p.state == State::More && at_end) p.state = State::Bad;
    return p;
  }
  if (length) {
    // `body_at` is never past the end of `raw`, because the blank line was found, so the
    // subtraction cannot wrap. Bytes beyond the stated length are left out of the body.
    if (raw.size() - body_at < *length) return {at_end ? State::Bad : State::More, {}};
    return {State::Whole, {*status, std::string(raw.substr(body_at, *length))}};
  }
  // With neither framing the body runs until the server closes, so it is whole only at the end of
  // the stream.
  if (!at_end) return {};
  return {State::Whole, {*status, std::string(raw.substr(body_at))}};
}

// Any whole reply is returned whatever its status, a 404 included, so callers must check the
// status. Nothing is returned when no whole reply was obtained or its body exceeds `max_body`.
std::optional<Reply> loopback_get(const std::string& url, std::chrono::milliseconds limit,
                                  const std::vector<std::string>& headers, size_t max_body) {
  // A line break inside a header would start lines of its own in the request.
  for (const auto& h : headers)
    if (h.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  const auto target = listener::host_port(url);
  if (!target) return std::nullopt;
  const auto& [ip, port] = *target;
  constexpr std::string_view scheme = "http://";
  const size_t slash = url.find('/', scheme.size());
  const std::string path = slash == std::string::npos ? "/" : url.substr(slash);
  const auto deadline = Clock::now() + std::max(limit, std::chrono::milliseconds(1));

  const int fd = connect_within(ip, port, deadline);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Runs after connecting and before the first byte is sent, so a refused listener sees a
  // connection but no path or headers.
  if (!listener::admits(ip, port)) return std::nullopt;

  // host_port strips the brackets from an IPv6 address, and the Host header needs them back: "::1"
  // becomes "[::1]".
  const std::string host = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
                        "\r\nAccept: */*\r\nConnection: close\r\n";
  for (const auto& h : headers) request += h + "\r\n";
  request += "\r\n";
  for (size_t sent = 0; sent < request.size();) {
    // Without MSG_NOSIGNAL, a peer that has closed the connection could raise SIGPIPE and end the
    // process. A send may take only part of the request, so `sent` marks where the next one
    // starts.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT, deadline) == 1)
      continue;
    return std::nullopt;
  }

  std::string raw;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (wait_for(fd, POLLIN, deadline) != 1) return std::nullopt;
      continue;
    }
    if (n < 0) return std::nullopt;
    if (n > 0) raw.append(buf, static_cast<size_t>(n));
    // Bounds the memory used while the reply is still arriving. The extra 16384 bytes leave room
    // for the head and chunk framing; the body itself is held to `max_body` below.
    if (raw.size() > max_body + 16384) return std::nullopt;
    Parsed p = parse_reply(raw, n == 0);
    if (p.state == State::Whole) {
      if (p.reply.body.size() > max_body) return std::nullopt;
      return std::move(p.reply);
    }
    // A read of 0 bytes is the end of the stream, so nothing more can complete the reply.
    if (p.state == State::Bad || n == 0) return std::nullopt;
  }
}

}  // namespace serve::http
