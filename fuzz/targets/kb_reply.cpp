// The knowledge-base replies: the list, the estimate and the search run's two outputs (cut at the
// first NUL), read for both exit statuses, with the names the search page shows for its hits.
#include "fuzz.h"
#include "serve/kb_commands.h"
#include "serve/kb_search.h"

FUZZ_TARGET(kb_reply) {
  namespace kb = serve::engine::kb;
  if (const auto list = kb::parse_kb_list(bytes))
    for (const auto& entry : *list) (void)entry;
  (void)kb::parse_kb_estimate(bytes);
  const auto [out, err] = fuzz::split_nul(bytes);
  for (const bool success : {true, false}) {
    const auto found = serve::kb_search::parse(success, out, err);
    if (!found) continue;
    for (const auto& hit : found->hits) (void)serve::kb_search::hit_name(hit.file);
    for (const auto& skipped : found->skipped)
      fuzz::expect(!skipped.name().empty(), "a left-out knowledge base has a name");
  }
}
