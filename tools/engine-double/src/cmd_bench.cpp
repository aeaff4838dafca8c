// The speed test and the CUDA prompt:
//   --json bench <model> [consent…]   prints the result document (the fixture "bench.json" when
//                                      given, else a chat result with "recordId" "r-<model>") after
//                                      writing paced log lines to standard error
//   ORVALIS_DOUBLE_BENCH_SLEEP_MS     pause before the result (default 0): a run to stop
//   ORVALIS_DOUBLE_BENCH_EXIT         exit status (default 0); a failed run writes
//                                      ORVALIS_DOUBLE_BENCH_ERROR (default "model failed") as its
//                                      last standard-error line and prints nothing
//   --json bench export <record> [--out] prints {"text"} or {"text","path"}; with
//   ORVALIS_DOUBLE_EXPORT_FAIL set it writes "warn:" lines around that text on standard error
//                                      and exits 1
//   __dismiss-cuda-prompt             does nothing but log itself
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "double.h"

namespace engine_double::cmd_bench {
namespace {

bool is_bench(const Invocation& inv) {
  return inv.args.size() > 2 && inv.args[0] == "--json" && inv.args[1] == "bench";
}

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json bench export <record> [--out]",
    .matches = [](const Invocation& inv) { return is_bench(inv) && inv.args[2] == "export"; },
    .run =
        [](const Invocation& inv) {
          if (const auto fail = env("ORVALIS_DOUBLE_EXPORT_FAIL")) {
            std::cerr << "warn: engine is old\n" << *fail << "\nWARN: retry later\n";
            return 1;
          }
          const std::string record = inv.args.size() > 3 ? inv.args[3] : "";
          nlohmann::json reply{{"text", "speed test " + record}};
          if (inv.has("--out"))
            reply["path"] = (home_dir() / ("orvalis-bench-" + record + ".md")).string();
          print_json(reply);
          return 0;
        }});

// The tool-calling self test: `bench-tools.json` from the fixtures, else two runs that called a
// tool (1200 and 800 ms); ORVALIS_DOUBLE_TRAILER is printed after the report.
ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json bench <model> --preset tools",
    .matches =
        [](const Invocation& inv) {
          return is_bench(inv) && inv.value_of("--preset") == std::optional<std::string>("tools");
        },
    .run =
        [](const Invocation&) {
          if (const auto doc = fixture("bench-tools.json")) {
            std::cout << *doc;
          } else {
            std::cout << R"({"toolRuns":[{"endpoint":"chat","toolCalled":true,"ms":1200},)"
                      << R"({"endpoint":"responses","toolCalled":true,"ms":800}]})"
                      << "\n";
          }
          if (const auto t = env("ORVALIS_DOUBLE_TRAILER")) std::cout << *t;
          std::cout << std::flush;
          return 0;
        }});

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json bench <model> [consent…]",
    .matches = [](const Invocation& inv) { return is_bench(inv) && inv.args[2] != "export"; },
    .run =
        [](const Invocation& inv) {
          const std::string model = inv.args[2];
          std::cerr << "loading " << model << "\n" << std::flush;
          const int sleep_ms =
              std::atoi(env("ORVALIS_DOUBLE_BENCH_SLEEP_MS").value_or("0").c_str());
          if (sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
          const int exit = std::atoi(env("ORVALIS_DOUBLE_BENCH_EXIT").value_or("0").c_str());
          if (exit != 0) {
            std::cerr << env("ORVALIS_DOUBLE_BENCH_ERROR").value_or("model failed") << "\n";
            return exit;
          }
          if (const auto doc = fixture("bench.json")) {
            std::cout << *doc;
            return 0;
          }
          print_json({{"task", "chat"},
                      {"model", {{"id", model}}},
                      {"loadMs", 1234},
                      {"peakRssBytes", 3221225472ULL},
                      {"recordId", "r-" + model},
                      {"summary", {{"ttftMs", 812.4}, {"decodeTokPerS", 31.25}}}});
          return 0;
        }});

ORVALIS_DOUBLE_COMMAND(Command{.name = "__dismiss-cuda-prompt",
                               .matches =
                                   [](const Invocation& inv) {
                                     return inv.args.size() == 1 &&
                                            inv.args[0] == "__dismiss-cuda-prompt";
                                   },
                               .run = [](const Invocation&) { return 0; }});

}  // namespace
}  // namespace engine_double::cmd_bench
