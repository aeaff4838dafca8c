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

// True when at least one socket listens at `ip`:`port` and every such socket belongs to the
// effective user of this process. False when any belongs to someone else, when none is found, or
// when the tables cannot be read.
bool owned_by_me(const std::string& ip, uint16_t port);

// The port of the last request refused because its listener was not this user's, until a request
// to that port reaches this user's server; nothing before the first refusal. Lets the settings
// say why the engine looks unreachable.
std::optional<uint16_t> last_refused_port();

// Makes `curl` check the listener of each connection it opens, after connecting and before it
// sends the request. With a libcurl too old for that hook the check runs before the transfer, on
// the port of `url`. False when the request must not be made at all.
bool guard(CURL* curl, const std::string& url);

}  // namespace serve::listener
