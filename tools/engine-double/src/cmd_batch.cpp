// `--json batch <model> <paths…> -o <outdir> --progress ndjson […]`: a tied job that writes the
// batch progress events as JSON lines. Built in: for each path, "started", two "chunk_done", a
// "result" ok and a "progress", then a "summary". Switches:
//   ORVALIS_DOUBLE_JOB_SCRIPT        lines written instead ("!err <text>" to standard error,
//                                    "!half <text>" without a line end, "!sleep <ms>" a pause)
//   ORVALIS_DOUBLE_JOB_PACE_MS       pause before each line
//   ORVALIS_DOUBLE_JOB_EXIT          exit status at the end (default 0)
//   ORVALIS_DOUBLE_BATCH_IGNORE_TERM the terminate signal is ignored (a stubborn engine)
// On a terminate signal the job writes {"type":"stopped"} and exits 143 without a summary. The
// hotword file named by "--hotwords @<file>" is logged as {"batch_hotwords": content}.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "double.h"

namespace engine_double::cmd_batch {
namespace {

volatile std::sig_atomic_t term_seen = 0;
void on_term(int) { term_seen = 1; }

std::vector<std::string> inputs_of(const Invocation& inv) {
  std::vector<std::string> out;
  for (size_t i = 3; i < inv.args.size() && inv.args[i] != "-o"; ++i) out.push_back(inv.args[i]);
  return out;
}

std::vector<std::string> builtin_lines(const Invocation& inv) {
  using nlohmann::json;
  const auto inputs = inputs_of(inv);
  const std::string out = inv.value_of("-o").value_or("");
  std::vector<std::string> lines;
  const auto n = inputs.size();
  for (size_t i = 0; i < n; ++i) {
    const auto& in = inputs[i];
    lines.push_back(json{{"type", "started"}, {"input", in}}.dump());
    for (int k = 1; k <= 2; ++k)
      lines.push_back(
          json{{"type", "chunk_done"}, {"input", in}, {"index", k}, {"total", 2}}.dump());
    lines.push_back(json{{"type", "result"},
                         {"input", in},
                         {"status", "ok"},
                         {"output", out + "/" + std::to_string(i) + ".txt"}}
                        .dump());
    lines.push_back(
        json{{"type", "progress"}, {"status", "running"}, {"done", i + 1}, {"total", n}}.dump());
  }
  lines.push_back(json{
      {"type", "summary"},
      {"total", n},
      {"ok", n},
      {"partial", 0},
      {"no_output", 0},
      {"failed", 0},
      {"resumed", 0},
      {"stopped", 0}}.dump());
  return lines;
}

std::vector<std::string> script_lines() {
  const auto path = env("ORVALIS_DOUBLE_JOB_SCRIPT");
  if (!path || path->empty()) return {};
  std::ifstream in(*path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void log_hotwords(const Invocation& inv) {
  const auto arg = inv.value_of("--hotwords");
  const auto log = env("ORVALIS_DOUBLE_LOG");
  if (!arg || !log || arg->empty() || (*arg)[0] != '@') return;
  std::ifstream in(arg->substr(1), std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  std::ofstream(*log, std::ios::app)
      << nlohmann::json{{"batch_hotwords", in ? nlohmann::json(all.str()) : nlohmann::json()}}
             .dump()
      << "\n";
}

int batch(const Invocation& inv) {
  const bool stubborn = env("ORVALIS_DOUBLE_BATCH_IGNORE_TERM").has_value();
  std::signal(SIGTERM, stubborn ? SIG_IGN : on_term);
  log_hotwords(inv);
  auto lines = script_lines();
  if (lines.empty()) lines = builtin_lines(inv);
  const int pace = std::atoi(env("ORVALIS_DOUBLE_JOB_PACE_MS").value_or("0").c_str());
  for (const auto& line : lines) {
    if (pace > 0) {
      // Sleeps in slices so a terminate signal is answered quickly.
      for (int slept = 0; slept < pace && !term_seen; slept += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (term_seen) {
      std::cout << R"({"type":"stopped"})"
                << "\n"
                << std::flush;
      return 143;
    }
    if (line.rfind("!sleep ", 0) == 0) {
      const int ms = std::atoi(line.substr(7).c_str());
      for (int slept = 0; slept < ms && !term_seen; slept += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (term_seen) {
        std::cout << R"({"type":"stopped"})"
                  << "\n"
                  << std::flush;
        return 143;
      }
    } else if (line.rfind("!err ", 0) == 0)
      std::cerr << line.substr(5) << "\n" << std::flush;
    else if (line.rfind("!half ", 0) == 0)
      std::cout << line.substr(6) << std::flush;
    else
      std::cout << line << "\n" << std::flush;
  }
  return std::atoi(env("ORVALIS_DOUBLE_JOB_EXIT").value_or("0").c_str());
}

}  // namespace

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json batch <model> <paths…> -o <outdir> --progress ndjson (job)",
    .matches =
        [](const Invocation& inv) {
          return inv.args.size() > 2 && inv.args[0] == "--json" && inv.args[1] == "batch";
        },
    .run = batch});

}  // namespace engine_double::cmd_batch
