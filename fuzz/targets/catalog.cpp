// The catalog reply: the fast reader and the general one must agree on every document the fast
// one accepts.
#include "data/catalog.h"

#include "data/catalog_fast.h"
#include "fuzz.h"

FUZZ_TARGET(catalog) {
  const auto fast = data::catalog::models_from_json_fast(bytes);
  const auto general = data::catalog::models_from_json_general(bytes);
  if (fast) fuzz::expect(*fast == general, "the fast catalog reader agrees with the general one");
}
