// The engine's config.toml, as the client reads its port and key from it.
#include "common/config.h"
#include "fuzz.h"

FUZZ_TARGET(config_toml) { (void)kelvarn_common::config::Config::parse(bytes, "config.toml"); }
