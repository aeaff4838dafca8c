// The engine's config.toml, as the client reads its port and key from it: strictly, and value by
// value (what the strict reader accepts, the lenient one reads the same, with nothing left out).
#include "common/config.h"
#include "fuzz.h"

FUZZ_TARGET(config_toml) {
  using kelvarn_common::config::Config;
  const auto strict = Config::parse(bytes, "config.toml");
  const auto partial = Config::parse_partial(bytes, "config.toml");
  if (strict) {
    fuzz::expect(partial && partial->problems.empty(), "a file read whole has no problems");
    fuzz::expect(partial->config.serve_port == strict->serve_port &&
                     partial->config.effective_api_key() == strict->effective_api_key(),
                 "both readers agree on the port and the key");
  }
  if (partial) (void)partial->config.effective_api_key();
}
