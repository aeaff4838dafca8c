// Any JSON reply of the engine, through the reader every parser of a reply starts with: a value
// it accepts must survive a copy and a write-out (both recursive in the JSON library).
#include "data/json_read.h"
#include "fuzz.h"

FUZZ_TARGET(json_reply) {
  const auto doc = data::json_read::parse(bytes);
  if (!doc) return;
  const nlohmann::json copy = *doc;
  const std::string again = copy.dump();
  fuzz::expect(data::json_read::parse(again).has_value(), "a written-out document reads again");
}
