// What model selection asks of the engine besides the catalog: `serve load <model>` (fails for
// the model named in ORVALIS_DOUBLE_LOAD_FAIL, with ORVALIS_DOUBLE_LOAD_STDERR or a default error
// line on standard error) and `--json log stats memory` (`log-stats-memory.json` from the
// fixtures, else two measured models).
#include <iostream>

#include "double.h"

namespace engine_double::cmd_selection {
namespace {

int load(const Invocation& inv) {
  const std::string model = inv.words().at(2);
  if (env("ORVALIS_DOUBLE_LOAD_FAIL") == model) {
    std::cerr << env("ORVALIS_DOUBLE_LOAD_STDERR").value_or("Error: failed to load " + model)
              << "\n";
    return 1;
  }
  std::cout << "loaded " << model << "\n";
  return 0;
}

int memory_stats(const Invocation&) {
  const auto text = fixture("log-stats-memory.json");
  std::cout << (text ? *text
                     : std::string(R"([{"label": "qwen-chat-7b", "median": 850},)"
                                   R"( {"label": "whisper-asr", "median": 1536.0}])") +
                           "\n");
  return 0;
}

}  // namespace

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "serve load <model>",
    .matches =
        [](const Invocation& inv) {
          return inv.starts_with({"serve", "load"}) && inv.words().size() == 3;
        },
    .run = load});

ORVALIS_DOUBLE_COMMAND(Command{.name = "--json log stats memory",
                               .matches =
                                   [](const Invocation& inv) {
                                     return inv.words() == std::vector<std::string>{"log", "stats",
                                                                                    "memory"} &&
                                            inv.has("--json");
                                   },
                               .run = memory_stats});

}  // namespace engine_double::cmd_selection
