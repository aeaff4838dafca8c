// The events file of a long image round read and condensed: mostly progress events with the
// tool's standard-error lines between them. Reports MB/s ("bytes_per_second") and the peak
// resident size after each size ("peak_rss_mb"), which must stay flat from 10 MB to 100 MB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "serve/image_events.h"

namespace {

std::filesystem::path events_file(size_t megabytes) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("bench-image-events-" + std::to_string(megabytes) + ".log");
  if (std::filesystem::exists(path) && std::filesystem::file_size(path) >= megabytes << 20)
    return path;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  size_t written = 0;
  for (uint64_t i = 0; written < megabytes << 20; ++i) {
    std::string line =
        i % 4 == 3 ? "2026-01-01T00:00:00Z INFO sampler: step " + std::to_string(i) + " done\n"
                   : R"({"type":"tick","step":)" + std::to_string(i % 50) +
                         R"(,"steps":50,"eta_s":)" + std::to_string(i % 97) + ".5}\n";
    written += line.size();
    out << line;
  }
  out << R"({"type":"done","path":"/home/u/Desktop/out.png","seconds":12.5})"
      << "\n";
  return path;
}

long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_parse_events_file(benchmark::State& state) {
  const size_t mb = static_cast<size_t>(state.range(0));
  const auto path = events_file(mb);
  for (auto _ : state) {
    auto view = image_events::parse_file(path);
    benchmark::DoNotOptimize(view);
    if (!view.done) state.SkipWithError("the done event was lost");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(path)));
  state.counters["peak_rss_mb"] = static_cast<double>(peak_rss_kb()) / 1024.0;
}
BENCHMARK(BM_parse_events_file)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
