// The client's own desktop.toml: what it reads must write out and read back the same.
#include "fuzz.h"
#include "prefs/config.h"

FUZZ_TARGET(desktop_toml) {
  namespace config = vestral_desktop::config;
  const auto prefs = config::parse(bytes);
  if (!prefs) return;
  const auto again = config::parse(config::to_toml(*prefs));
  fuzz::expect(again && *again == *prefs, "preferences read back as they were written");
}
