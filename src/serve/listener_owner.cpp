#include "serve/listener_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include "common/log.h"

namespace serve::listener {

namespace {

constexpr std::string_view LISTEN_STATE = "0A";

// The target address as the tables print it: each 32-bit word of the address in the host's
// order, in hexadecimal.
struct Target {
  bool v6 = false;
  std::array<uint32_t, 4> words{};  // v4: words[0]
};

std::optional<Target> target_of(const std::string& ip) {
  Target t;
  in_addr a4{};
  in6_addr a6{};
  if (::inet_pton(AF_INET, ip.c_str(), &a4) == 1) {
    std::memcpy(t.words.data(), &a4, 4);
    return t;
  }
  if (::inet_pton(AF_INET6, ip.c_str(), &a6) == 1) {
    t.v6 = true;
    std::memcpy(t.words.data(), &a6, 16);
    return t;
  }
  return std::nullopt;
}

std::optional<uint32_t> hex_word(std::string_view s) {
  uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The address and port of a table's "ADDR:PORT" field.
std::optional<std::pair<std::array<uint32_t, 4>, uint16_t>> endpoint_of(std::string_view field,
                                                                        bool v6) {
  const size_t colon = field.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view addr = field.substr(0, colon);
  if (addr.size() != (v6 ? 32u : 8u)) return std::nullopt;
  std::array<uint32_t, 4> words{};
  for (size_t i = 0; i < addr.size() / 8; ++i) {
    const auto w = hex_word(addr.substr(i * 8, 8));
    if (!w) return std::nullopt;
    words[i] = *w;
  }
  const auto port = hex_word(field.substr(colon + 1));
  if (!port || *port > 0xFFFF) return std::nullopt;
  return std::pair{words, static_cast<uint16_t>(*port)};
}

// ::ffff:a.b.c.d, the IPv6 form of an IPv4 address.
std::array<uint32_t, 4> mapped_v4(uint32_t v4_word) {
  unsigned char bytes[16] = {};
  bytes[10] = 0xFF;
  bytes[11] = 0xFF;
  std::memcpy(bytes + 12, &v4_word, 4);
  std::array<uint32_t, 4> w{};
  std::memcpy(w.data(), bytes, 16);
  return w;
}

// Whether a socket listening at `bound` (of a table of family `table_v6`) takes connections to
// the target.
bool takes(const std::array<uint32_t, 4>& bound, bool table_v6, const Target& t) {
  constexpr std::array<uint32_t, 4> any{};
  if (!table_v6) return !t.v6 && (bound[0] == 0 || bound[0] == t.words[0]);
  if (bound == any) return true;  // a dual-stack wildcard takes IPv4 connections too
  if (t.v6) return bound == t.words;
  return bound == mapped_v4(t.words[0]);
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size() && out.size() < 8) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\n') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Adds the owner of one table line to `owners` when it is a listener that takes the target.
void scan_line(std::string_view line, bool v6, const Target& t, uint16_t port,
               std::vector<uid_t>& owners) {
  const auto f = fields_of(line);
  // sl, local address, remote address, state, queues, timer, retransmits, uid
  if (f.size() < 8 || f[3] != LISTEN_STATE) return;
  const auto local = endpoint_of(f[1], v6);
  if (!local || local->second != port || !takes(local->first, v6, t)) return;
  uint32_t uid = 0;
  const auto [end, ec] = std::from_chars(f[7].data(), f[7].data() + f[7].size(), uid);
  if (ec != std::errc() || end != f[7].data() + f[7].size()) return;
  owners.push_back(static_cast<uid_t>(uid));
}

// Keeps the first errno that stopped a read of the tables.
void note_error(int& error, int now) {
  if (error == 0) error = now != 0 ? now : EIO;
}

// Reads one table line by line, without holding it whole. False when it cannot be opened or
// read (its errno in `error`).
bool scan_file(const char* path, bool v6, const Target& t, uint16_t port,
               std::vector<uid_t>& owners, int& error) {
  const std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path, "re"), std::fclose);
  if (!file) {
    note_error(error, errno);
    return false;
  }
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  while ((n = ::getline(&line, &cap, file.get())) > 0)
    scan_line(std::string_view(line, static_cast<size_t>(n)), v6, t, port, owners);
  // A table cut short by a failed read may have lost the listener's line.
  const bool failed = std::ferror(file.get()) != 0;
  const int read_error = errno;
  std::free(line);
  if (failed) note_error(error, read_error);
  return !failed;
}

// Asks the kernel for the listening TCP sockets of one family and adds the owners of those that
// take the target. Only the listening table is walked, so the cost does not grow with the
// connections open on the machine, as a read of /proc/net/tcp does. False when the kernel could
// not be asked or its answer was cut short; the tables are read instead then.
bool scan_diag(bool v6, const Target& t, uint16_t port, std::vector<uid_t>& owners, int& error) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) {
    note_error(error, errno);
    return false;
  }
  const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } ask{};
  ask.nlh.nlmsg_len = sizeof(ask);
  ask.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.req.sdiag_family = v6 ? AF_INET6 : AF_INET;
  ask.req.sdiag_protocol = IPPROTO_TCP;
  ask.req.idiag_states = 1u << TCP_LISTEN;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &ask, sizeof(ask), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) !=
      static_cast<ssize_t>(sizeof(ask))) {
    note_error(error, errno);
    return false;
  }
  alignas(nlmsghdr) char buf[16384];
  std::vector<uid_t> found;
  // A machine has few listeners; an answer that does not end within this many reads is not
  // trusted.
  for (int reads = 0; reads < 4096; ++reads) {
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) {
      if (n < 0) note_error(error, errno);
      return false;
    }
    size_t at = 0;
    while (at + sizeof(nlmsghdr) <= static_cast<size_t>(n)) {
      const char* msg = buf + at;
      const auto* h = reinterpret_cast<const nlmsghdr*>(msg);
      if (h->nlmsg_len < sizeof(nlmsghdr) || at + h->nlmsg_len > static_cast<size_t>(n))
        return false;
      at += NLMSG_ALIGN(h->nlmsg_len);
      if (h->nlmsg_type == NLMSG_DONE) {
        owners.insert(owners.end(), found.begin(), found.end());
        return true;
      }
      if (h->nlmsg_type == NLMSG_ERROR) return false;
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        continue;
      const auto* m = reinterpret_cast<const inet_diag_msg*>(msg + NLMSG_HDRLEN);
      if (m->idiag_state != TCP_LISTEN || ntohs(m->id.idiag_sport) != port) continue;
      std::array<uint32_t, 4> bound{};
      std::memcpy(bound.data(), m->id.idiag_src, v6 ? 16 : 4);
      if (takes(bound, v6, t)) found.push_back(static_cast<uid_t>(m->idiag_uid));
    }
  }
  return false;
}

// The owners of the listeners that take the target, from the kernel's socket interface, or from
// its text tables where that cannot be asked. False when neither could be read.
bool scan_family(bool v6, const Target& t, uint16_t port, std::vector<uid_t>& owners, int& error) {
  int diag_error = 0;
  if (scan_diag(v6, t, port, owners, diag_error)) return true;
  int file_error = 0;
  if (scan_file(v6 ? "/proc/net/tcp6" : "/proc/net/tcp", v6, t, port, owners, file_error))
    return true;
  // Out of descriptors is the cause to tell, whichever of the two ways met it.
  const auto out_of_files = [](int e) { return e == EMFILE || e == ENFILE; };
  note_error(error, out_of_files(diag_error) ? diag_error
                    : file_error != 0        ? file_error
                                             : diag_error);
  return false;
}

std::mutex REFUSAL_LOCK;
std::optional<Refusal> REFUSAL;  // the last refusal; none before any and once it is over

void refused(const std::string& ip, uint16_t port, const Check& check) {
  const Refusal now{port, check.owner, check.owner == Owner::Unknown ? check.error : 0};
  {
    const std::lock_guard lock(REFUSAL_LOCK);
    if (REFUSAL == now) return;
    REFUSAL = now;
  }
  auto log = kelvarn_common::log::logger("serve::listener");
  if (check.owner == Owner::Foreign)
    log->warn("{}:{} 上监听的不是当前用户的程序，不向它发送请求", ip, port);
  else if (check.error != 0)
    log->warn("查不了 {}:{} 上是谁在监听（{}），不向它发送请求", ip, port,
              std::error_code(check.error, std::generic_category()).message());
  else
    log->warn("{}:{} 上找不到监听的程序，不向它发送请求", ip, port);
}

// This user's server answers on the port again: the refusal is over.
void accepted(uint16_t port) {
  const std::lock_guard lock(REFUSAL_LOCK);
  if (REFUSAL && REFUSAL->port == port) REFUSAL.reset();
}

int on_connected(void*, char* primary_ip, char*, int primary_port, int) {
  return admits(primary_ip ? primary_ip : "", static_cast<uint16_t>(primary_port))
             ? CURL_PREREQFUNC_OK
             : CURL_PREREQFUNC_ABORT;
}

}  // namespace

std::vector<uid_t> owners_in_table(std::string_view table, bool v6, const std::string& ip,
                                   uint16_t port) {
  std::vector<uid_t> owners;
  const auto t = target_of(ip);
  if (!t) return owners;
  while (!table.empty()) {
    const size_t nl = table.find('\n');
    scan_line(table.substr(0, nl), v6, *t, port, owners);
    table.remove_prefix(nl == std::string_view::npos ? table.size() : nl + 1);
  }
  return owners;
}

Check check_owner(const std::string& ip, uint16_t port) {
  const auto t = target_of(ip);
  if (!t) return {Owner::Unknown, 0};
  std::vector<uid_t> owners;
  int error = 0;
  bool read = false;
  if (!t->v6) read = scan_family(false, *t, port, owners, error);
  read = scan_family(true, *t, port, owners, error) || read;
  const uid_t me = ::geteuid();
  for (const uid_t owner : owners)
    if (owner != me) return {Owner::Foreign, 0};
  if (!owners.empty()) return {Owner::Mine, 0};
  // Nobody found: a table that could not be read may hold the listener.
  return {Owner::Unknown, read ? 0 : error};
}

bool owned_by_me(const std::string& ip, uint16_t port) {
  return check_owner(ip, port).owner == Owner::Mine;
}

std::optional<Refusal> last_refusal() {
  const std::lock_guard lock(REFUSAL_LOCK);
  return REFUSAL;
}

std::optional<uint16_t> last_refused_port() {
  const auto refusal = last_refusal();
  if (!refusal) return std::nullopt;
  return refusal->port;
}

std::optional<std::pair<std::string, uint16_t>> host_port(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (url.substr(0, scheme.size()) != scheme) return std::nullopt;
  url.remove_prefix(scheme.size());
  url = url.substr(0, url.find('/'));
  std::string host;
  if (!url.empty() && url.front() == '[') {
    const size_t close = url.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = std::string(url.substr(1, close - 1));
    url.remove_prefix(close + 1);
  } else {
    const size_t colon = url.find(':');
    host = std::string(url.substr(0, colon));
    url.remove_prefix(colon == std::string_view::npos ? url.size() : colon);
  }
  if (url.empty() || url.front() != ':') return std::nullopt;
  uint16_t port = 0;
  const auto [end, ec] = std::from_chars(url.data() + 1, url.data() + url.size(), port);
  if (ec != std::errc() || end != url.data() + url.size()) return std::nullopt;
  if (host == "localhost") host = "127.0.0.1";
  return std::pair{host, port};
}

bool admits(const std::string& ip, uint16_t port) {
  const Check check = check_owner(ip, port);
  if (check.owner == Owner::Mine) {
    accepted(port);
    return true;
  }
  refused(ip, port, check);
  return false;
}

bool guard(CURL* curl, const std::string& url) {
  using Prereq = int (*)(void*, char*, char*, int, int);
  const Prereq hook = on_connected;
  if (curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, hook) == CURLE_OK) return true;
  const auto target = host_port(url);
  return target && admits(target->first, target->second);
}

}  // namespace serve::listener
