// Conventions of the engine's local HTTP endpoint shared by every request: where it listens, how a
// request proves itself, how an error reply becomes a message, and whether the engine is up.
// Everything blocks; callers are background or streaming threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "texts/message.h"

namespace serve {

// What the client could read of config.toml for its endpoint, once per process.
struct PortSource {
  uint16_t port = 11520;
  // Why config.toml could not be read at all (the port is then 11520).
  std::optional<std::string> unreadable;
  // Values of the file that could not be read and count as their defaults.
  std::vector<std::string> problems;
  bool operator==(const PortSource&) const = default;
};
PortSource port_source();
// The port from config.toml, read once per process (11520 when the file cannot be read).
uint16_t port();
// Reads config.toml again at the next port_source() (tests only).
void forget_port_for_tests();
// Reads the port through `reader` instead of config.toml from the next port_source() on; an
// empty one reads config.toml again (tests only).
void set_port_reader_for_tests(std::function<PortSource()> reader);
// "http://127.0.0.1:<port>".
std::string endpoint_base();
// "Bearer <effective key>", reading the configuration afresh each time.
std::string auth_header();

struct ErrorBody {
  std::optional<std::string> code;
  i18n::Message message;
  bool operator==(const ErrorBody&) const = default;
};

// An HTTP error reply as a code and a message for the user.
ErrorBody error_body(uint16_t status, std::string body);

namespace status {

// GET /health without credentials within `limit`; up when `service` names the engine.
bool health_within(std::chrono::milliseconds limit);
// The same against another base URL (tests, and the port cache's first fill).
bool health_within_at(const std::string& base, std::chrono::milliseconds limit);
// After a failed transport: "slow" when the engine still answers within 3 s, else "unreachable".
i18n::Message request_failed_msg();

}  // namespace status
}  // namespace serve
