// The self-update manifest fetched from the network.
#include "updater/manifest.h"

#include "fuzz.h"

FUZZ_TARGET(manifest) {
  const dessaro_update::manifest::Source source{"https://example.invalid/orvalis/", "manifest.json",
                                                false};
  (void)dessaro_update::manifest::parse_key(bytes, "0.6.2", source, "linux-x86_64");
}
