// Any JSON reply of the engine, through the reader every parser of a reply starts with: a value
// it accepts must survive a copy and a write-out (both recursive in the JSON library). The pruning
// reader of log lines gives the same document within the nesting bound, and a readable one past it.
#include "data/json_read.h"
#include "fuzz.h"

FUZZ_TARGET(json_reply) {
  namespace jr = data::json_read;
  const auto doc = jr::parse(bytes);
  const auto pruned = jr::parse_pruned(bytes);
  if (doc) fuzz::expect(pruned == doc, "pruning changes nothing within the nesting bound");
  for (const auto& value : {doc, pruned}) {
    if (!value) continue;
    const nlohmann::json copy = *value;
    const std::string again = copy.dump();
    fuzz::expect(jr::parse(again).has_value(), "a written-out document reads again");
  }
  if (const auto shallow = jr::pruned(bytes, 3)) {
    const auto read = jr::parse(*shallow);
    if (read) fuzz::expect(jr::parse(read->dump()).has_value(), "a pruned document reads again");
  }
}
