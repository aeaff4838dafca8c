// The parts of the endpoint conventions that read config.toml. Both read what can be read: one
// malformed key elsewhere in the file must not move the engine to the default port or drop the key.
#include <spdlog/spdlog.h>

#include <mutex>

#include "common/config.h"
#include "common/log.h"
#include "serve/endpoint.h"

namespace serve {

namespace cfg = kelvarn_common::config;

uint16_t port() {
  static std::once_flag once;
  static uint16_t cached = 11520;
  std::call_once(once, [] {
    const auto log = kelvarn_common::log::logger("serve::endpoint");
    const auto config = cfg::Config::load_partial();
    if (!config) {
      log->warn("config.toml 读不出来，引擎端口用默认的 {}: {}", cached, config.error().display());
      return;
    }
    cached = config->config.serve_port;
    for (const auto& problem : config->problems)
      log->warn("config.toml 有一项读不出来，按默认值算: {}", problem);
  });
  return cached;
}

std::string auth_header() {
  const auto config = cfg::Config::load_partial();
  return "Bearer " + (config ? config->config.effective_api_key() : cfg::fallback_api_key());
}

}  // namespace serve
