// The parts of the endpoint conventions that read config.toml.
#include <mutex>

#include "common/config.h"
#include "serve/endpoint.h"

namespace serve {

namespace cfg = kelvarn_common::config;

uint16_t port() {
  static std::once_flag once;
  static uint16_t cached = 11520;
  std::call_once(once, [] {
    if (const auto config = cfg::Config::load()) cached = config->serve_port;
  });
  return cached;
}

std::string auth_header() {
  const auto config = cfg::Config::load();
  return "Bearer " + (config ? config->effective_api_key() : cfg::fallback_api_key());
}

}  // namespace serve
