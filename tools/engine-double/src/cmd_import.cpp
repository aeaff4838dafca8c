// Model import and removal:
//   --json import scan        import-scan.json from ORVALIS_DOUBLE_FIXTURES, else three
//                             candidates (importable, already imported, not importable)
//   --json import list        import-list.json, else one imported model; with
//                             ORVALIS_DOUBLE_IMPORT_LIST_FAIL set it fails ("Error: …", status 1)
//   --json import ignore <path>… [--undo]   {"ok": true}
//   import set-capability <id> <cap>         {"ok": true}
//   --json import add <path> [--move -y]     job: copy progress lines and a result; a path that
//                             contains ORVALIS_DOUBLE_IMPORT_FAIL fails with an error line, the
//                             envelope and status 2 (the pace switch of the jobs applies)
//   rm <id>                   nothing on success; ORVALIS_DOUBLE_RM_REFUSE (an id) gives
//                             "Error: model is in use" and status 1
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "double.h"

namespace engine_double::cmd_import {
namespace {

// Compares by position, so "import scan --json" does not match {"--json", "import", "scan"}, while
// extra arguments after the prefix are accepted. The size test keeps the loop inside args.
bool begins(const Invocation& inv, const std::vector<std::string>& prefix) {
  if (inv.args.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (inv.args[i] != prefix[i]) return false;
  return true;
}

// A fixture is printed byte for byte, without parsing it or adding a line end, so a test can also
// supply a malformed reply. The status is 0 in both cases.
int canned(const std::string& name, const nlohmann::json& builtin) {
  if (const auto text = fixture(name)) {
    std::cout << *text << std::flush;
  } else {
    print_json(builtin);
  }
  return 0;
}

// Sleeps before the line, not after it, and flushes so that a reader on a pipe sees each line as
// it is written. Text that is no number counts as 0 and means no pause. These lines do not pass
// through run_job, so the script, error and exit switches of the jobs have no effect on them.
void paced(const std::string& line) {
  const int pace = std::atoi(env("ORVALIS_DOUBLE_JOB_PACE_MS").value_or("0").c_str());
  if (pace > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pace));
  std::cout << line << "\n" << std::flush;
}

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json import scan",
    .matches =
        [](const Invocation& inv) {
          return begins(inv, {"--json", "import", "scan"});
        },
    .run =
        [](const Invocation&) {
          // The candidates differ in their keys on purpose of coverage: the first has neither
          // "alreadyImported" nor "importable", and the last has no "quant" or "sizeBytes", so a
          // reader meets absent keys as well. The first size, 4200000000, does not fit a signed
          // 32-bit integer.
          return canned("import-scan.json", {{"candidates",
                                              {{{"source", "ollama"},
                                                {"displayName", "Double 7B"},
                                                {"quant", "Q4_K_M"},
                                                {"ggufPath", "/models/double-7b.gguf"},
                                                {"sizeBytes", 4200000000}},
                                               {{"source", "lmstudio"},
                                                {"displayName", "Old 1B"},
                                                {"ggufPath", "/models/old-1b.gguf"},
                                                {"sizeBytes", 900000000},
                                                {"alreadyImported", true}},
                                               {{"source", "hf"},
                                                {"displayName", "Broken"},
                                                {"ggufPath", "/models/broken.gguf"},
                                                {"importable", false},
                                                {"rejectReason", "unsupported architecture"}}}}});
        }});

ORVALIS_DOUBLE_COMMAND(Command{.name = "--json import list",
                               .matches =
                                   [](const Invocation& inv) {
                                     return begins(inv, {"--json", "import", "list"});
                                   },
                               .run =
                                   [](const Invocation&) {
                                     // Tested before the fixture is looked up, so the failure wins
                                     // even when import-list.json exists, and standard output
                                     // stays empty.
                                     if (env("ORVALIS_DOUBLE_IMPORT_LIST_FAIL")) {
                                       std::cerr << "Error: import registry unreadable\n";
                                       return 1;
                                     }
                                     // The built-in model has the same path and size as the scan's
                                     // "Old 1B", the candidate marked as already imported; change
                                     // both together to keep the two replies consistent.
                                     return canned("import-list.json",
                                                   {{"models",
                                                     {{{"id", "imp-old-1b"},
                                                       {"name", "Old 1B"},
                                                       {"source", "lmstudio"},
                                                       {"category", "chat"},
                                                       {"installed", true},
                                                       {"ggufPath", "/models/old-1b.gguf"},
                                                       {"sizeBytes", 900000000}}}}});
                                   }});

ORVALIS_DOUBLE_COMMAND(Command{.name = "--json import ignore <path>… [--undo]",
                               .matches =
                                   [](const Invocation& inv) {
                                     return begins(inv, {"--json", "import", "ignore"});
                                   },
                               .run =
                                   [](const Invocation&) {
                                     // Neither the paths nor --undo are looked at and nothing is
                                     // stored, so a later scan still lists the same candidates.
                                     print_json({{"ok", true}});
                                     return 0;
                                   }});

ORVALIS_DOUBLE_COMMAND(Command{.name = "import set-capability <id> <cap>",
                               .matches =
                                   [](const Invocation& inv) {
                                     // Needs two prefixes because begins compares by position.
                                     // Both forms get the same JSON reply, with or without
                                     // "--json".
                                     return begins(inv, {"import", "set-capability"}) ||
                                            begins(inv, {"--json", "import", "set-capability"});
                                   },
                               .run =
                                   [](const Invocation&) {
                                     print_json({{"ok", true}});
                                     return 0;
                                   }});

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json import add <path> [--move -y] (job)",
    .matches =
        [](const Invocation& inv) {
          // The size test is a precondition of run, which reads args[3] unchecked; a call without
          // a path does not match here.
          return begins(inv, {"--json", "import", "add"}) && inv.args.size() > 3;
        },
    .run =
        [](const Invocation& inv) {
          // The path is taken by position, so options have to follow it: with "--move" in front,
          // "--move" itself would be treated as the path.
          const std::string path = inv.args[3];
          // Sent before the failure test, so a failing import has already reported progress when
          // its error arrives. With a pace of 200 ms, a successful job writes four lines in about
          // 800 ms and a failing one three in about 600 ms.
          paced(R"({"type":"progress","phase":"copy","done":0,"total":1000,"bytes_per_sec":0})");
          const auto fail = env("ORVALIS_DOUBLE_IMPORT_FAIL");
          // The switch matches any part of the path: "broken" fails "/models/broken.gguf". An
          // empty value has to be excluded, because an empty string is found in every path and
          // would fail all imports.
          if (fail && !fail->empty() && path.find(*fail) != std::string::npos) {
            const std::string message = "cannot import " + path;
            // The same code and message go out twice, first flat in an event line, then nested
            // under "error" in the envelope, so a reader of either form gets the full reason.
            paced(nlohmann::json{{"type", "error"}, {"code", "import_failed"}, {"message", message}}
                      .dump());
            paced(nlohmann::json{{"error", {{"code", "import_failed"}, {"message", message}}}}
                      .dump());
            return 2;
          }
          paced(
              R"({"type":"progress","phase":"copy","done":500,"total":1000,"bytes_per_sec":12500000})");
          paced(
              R"({"type":"progress","phase":"hash","done":1000,"total":1000,"bytes_per_sec":12500000})");
          // Built as a JSON object rather than pasted into a literal, so quotes and backslashes in
          // the path are escaped. The path is only echoed: no file is opened, copied or moved, and
          // one that does not exist succeeds as well.
          paced(nlohmann::json{{"type", "result"}, {"path", path}}.dump());
          return 0;
        }});

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "rm <id>",
    .matches = [](const Invocation& inv) { return inv.args.size() == 2 && inv.args[0] == "rm"; },
    .run =
        [](const Invocation& inv) {
          // Compares the whole id, unlike the partial match of the import failure switch. An unset
          // variable is an empty optional, which equals no string, so the removal then succeeds.
          // Nothing is really removed, and the import list keeps its reply.
          if (env("ORVALIS_DOUBLE_RM_REFUSE") == inv.args[1]) {
            std::cerr << "Error: model is in use\n";
            return 1;
          }
          return 0;
        }});

}  // namespace
}  // namespace engine_double::cmd_import
