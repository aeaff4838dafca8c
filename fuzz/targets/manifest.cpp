// The self-update manifest fetched from the network, read as the client's update check reads it.
#include "updater/manifest.h"

#include "fuzz.h"
#include "updater/kelvarn_schema.h"

FUZZ_TARGET(manifest) {
  const dessaro_update::manifest::Source source{"https://example.invalid/orvalis/", "manifest.json",
                                                false};
  (void)dessaro_update::manifest::kelvarn::KelvarnSchema().parse(bytes, "0.6.2", source);
}
