// A poll folds the whole log again; a 2,000-line log must stay well under a millisecond.
#include <benchmark/benchmark.h>

#include <string>

#include "serve/download_events.h"

namespace {

std::string long_log() {
  std::string log = R"({"type":"placement","label":"internal disk"})"
                    "\n";
  for (int i = 0; i < 1998; ++i)
    log += R"({"type":"progress","phase":"download","done":)" + std::to_string(i * 1000) +
           R"(,"total":2000000,"bytes_per_sec":12500000})"
           "\n";
  log += "Error: a plain stderr line\n";
  return log;
}

void BM_parse_2000_line_log(benchmark::State& state) {
  const std::string log = long_log();
  for (auto _ : state) benchmark::DoNotOptimize(download_events::parse_text(log));
}
BENCHMARK(BM_parse_2000_line_log)->Unit(benchmark::kMicrosecond);

}  // namespace
