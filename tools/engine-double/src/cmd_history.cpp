// `history export <id> --format md|jsonl --json` and `log reveal <path>`: the conversation export
// writes a small file below the data root and names it in its result; reveal only answers.
#include <fstream>
#include <iostream>

#include "double.h"

namespace engine_double::cmd_history {

namespace {

// ORVALIS_DOUBLE_EXPORT_REPLY replaces the printed reply (an empty "files", text that is no JSON…).
int export_session(const Invocation& inv) {
  const auto words = inv.words();
  const std::string id = words.size() > 2 ? words[2] : "";
  const std::string format = inv.value_of("--format").value_or("md");
  if (const auto reply = env("ORVALIS_DOUBLE_EXPORT_REPLY")) {
    std::cout << *reply << "\n";
    return 0;
  }
  const auto dir = data_root() / "exports";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const auto file = dir / ("session-" + id + "." + format);
  std::ofstream(file) << (format == "jsonl" ? "{\"session\": " + id + "}\n"
                                            : "# Session " + id + "\n");
  print_json({{"type", "result"}, {"files", nlohmann::json::array({file.string()})}});
  return 0;
}

}  // namespace

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "history export <id> --format md|jsonl --json",
    .matches =
        [](const Invocation& inv) {
          return inv.starts_with({"history", "export"}) && inv.words().size() >= 3;
        },
    .run = export_session});

ORVALIS_DOUBLE_COMMAND(Command{.name = "log reveal <path>",
                               .matches =
                                   [](const Invocation& inv) {
                                     return inv.starts_with({"log", "reveal"});
                                   },
                               .run = [](const Invocation&) { return 0; }});

}  // namespace engine_double::cmd_history
