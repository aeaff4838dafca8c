// Whose server a loopback connection reached. On a shared computer another user can listen on the
// engine's port (the default one, when this user's configuration could not be read): every
// request the client makes to the local endpoint first checks that the listening socket at that
// address belongs to this user, and sends nothing otherwise. The owner comes from the kernel's
// socket diagnostics (its listening sockets only), or from its socket tables (/proc/net/tcp and
// /proc/net/tcp6) where those cannot be asked.
#pragma once

#include <curl/curl.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace serve::listener {

// The owners of the listening sockets in one socket table's text (the format of /proc/net/tcp
// when `v6` is false, of /proc/net/tcp6 when true) that take connections to `ip` ("127.0.0.1" or
// "::1") at `port`: bound to that address, or to the wildcard of the family (an IPv6 wildcard, or
// an IPv4-mapped 127.0.0.1, for an IPv4 address too).
std::vector<uid_t> owners_in_table(std::string_view table, bool v6, const std::string& ip,
                                   uint16_t port);

// Who listens at an address, as far as the kernel could be asked.
enum class Owner {
  Mine,     // at least one socket listens there and every one belongs to this process's user
  Foreign,  // a socket there belongs to another user
  Unknown,  // the socket tables could not be read (`error` says why), or no listener was found
};
struct Check {
  Owner owner = Owner::Unknown;
  int error = 0;  // the errno that kept the tables from being read; 0 when they were read
};
Check check_owner(const std::string& ip, uint16_t port);

// True when check_owner finds the listener this user's.
bool owned_by_me(const std::string& ip, uint16_t port);

// A request the client did not send, because the listener at its port was not found to be this
// user's: another user's program holds the port, or who holds it could not be checked (too many
// files open to read the socket tables, say).
struct Refusal {
  uint16_t port = 0;
  Owner owner = Owner::Unknown;  // Foreign or Unknown
  int error = 0;                 // for Unknown: the errno of the check, 0 when none was found
  bool operator==(const Refusal&) const = default;
};

// The last request refused, until a request to that port reaches this user's server; nothing
// before the first refusal. Lets the pages say why the engine looks unreachable.
std::optional<Refusal> last_refusal();
// Its port only.
std::optional<uint16_t> last_refused_port();

// Checks the listener at `ip`:`port` for a connection just made to it, and notes the refusal (or
// its end) as every request here does. True when the request may be sent.
bool admits(const std::string& ip, uint16_t port);

// Host and port of "http://HOST:PORT/…" (HOST may be bracketed; "localhost" is 127.0.0.1);
// nothing for another form.
std::optional<std::pair<std::string, uint16_t>> host_port(std::string_view url);

// Makes `curl` check the listener of each connection it opens, after connecting and before it
// sends the request. With a libcurl too old for that hook the check runs before the transfer, on
// the port of `url`. False when the request must not be made at all.
bool guard(CURL* curl, const std::string& url);

}  // namespace serve::listener
