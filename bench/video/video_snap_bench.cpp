// One read of an engine job: a 64 KB job record (a long saved list and a large result) turned
// into a snapshot. Goal: 50 µs or less.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "serve/gen_calls.h"

namespace {

nlohmann::json record_of_64k() {
  nlohmann::json r = {{"id", "job-1"},
                      {"kind", "video"},
                      {"status", "completed"},
                      {"stage", "write"},
                      {"step", 30},
                      {"steps", 30},
                      {"eta_s", 0},
                      {"created_at", 1'800'000'000},
                      {"result", {{"label", "Clip"}, {"seconds", 312.5}}}};
  nlohmann::json saved = nlohmann::json::array();
  std::string notes;
  while (r.dump().size() + saved.dump().size() < 64 * 1024) {
    saved.push_back("/home/user/Desktop/exports/video-" + std::to_string(saved.size()) + ".mp4");
    notes += "x";
    if (saved.size() % 16 == 0) r["result"]["notes"] = notes;
  }
  r["saved"] = saved;
  return r;
}

void snap_of_64k(benchmark::State& state) {
  const nlohmann::json record = record_of_64k();
  state.counters["bytes"] = static_cast<double>(record.dump().size());
  // The snapshot is made and dropped each round, as the job's poll does with each reply.
  for (auto _ : state) benchmark::DoNotOptimize(serve_gen::snap_of(record));
}
BENCHMARK(snap_of_64k)->Unit(benchmark::kMicrosecond);

}  // namespace
