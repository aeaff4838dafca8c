// The parts of the endpoint conventions that read config.toml. Both read what can be read: one
// malformed key elsewhere in the file must not move the engine to the default port or drop the key.
#include <spdlog/spdlog.h>

#include <functional>
#include <mutex>
#include <optional>

#include "common/config.h"
#include "common/log.h"
#include "serve/endpoint.h"

namespace serve {

namespace cfg = kelvarn_common::config;

namespace {

PortSource read_port_source() {
  PortSource out;
  const auto log = kelvarn_common::log::logger("serve::endpoint");
  const auto config = cfg::Config::load_partial();
  if (!config) {
    out.unreadable = config.error().display();
    log->warn("config.toml 读不出来，引擎端口用默认的 {}: {}", out.port, *out.unreadable);
    return out;
  }
  out.port = config->config.serve_port;
  out.problems = config->problems;
  for (const auto& problem : config->problems)
    log->warn("config.toml 有一项读不出来，按默认值算: {}", problem);
  return out;
}

std::mutex PORT_LOCK;
std::optional<PortSource> PORT;                // guarded by PORT_LOCK
std::function<PortSource()> READER_FOR_TESTS;  // guarded by PORT_LOCK

const PortSource& loaded_locked() {
  if (!PORT) PORT = READER_FOR_TESTS ? READER_FOR_TESTS() : read_port_source();
  return *PORT;
}

}  // namespace

PortSource port_source() {
  std::lock_guard lock(PORT_LOCK);
  return loaded_locked();
}

uint16_t port() {
  std::lock_guard lock(PORT_LOCK);
  return loaded_locked().port;
}

void forget_port_for_tests() {
  std::lock_guard lock(PORT_LOCK);
  PORT.reset();
}

void set_port_reader_for_tests(std::function<PortSource()> reader) {
  std::lock_guard lock(PORT_LOCK);
  READER_FOR_TESTS = std::move(reader);
  PORT.reset();
}

std::string auth_header() {
  const auto config = cfg::Config::load_partial();
  return "Bearer " + (config ? config->config.effective_api_key() : cfg::fallback_api_key());
}

}  // namespace serve
