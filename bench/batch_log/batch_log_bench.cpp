// A batch job log read from the start (10 MB and 100 MB, bytes per second and the peak resident
// size after each) and one poll tick: 64 KB of new lines read and folded into a view of 5,000
// rows, then the view copied as the UI thread does.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "serve/batch_events.h"

namespace {

namespace ev = serve::batch_events;
namespace fs = std::filesystem;

constexpr int INPUTS = 5000;

std::string input(int i) { return "/data/lectures/term-2/week-" + std::to_string(i) + ".m4a"; }

// Lines of a busy batch over INPUTS inputs, repeated until `bytes`.
std::string lines(size_t bytes, int seed = 0) {
  std::string out;
  out.reserve(bytes + 256);
  for (int n = seed; out.size() < bytes; ++n) {
    const std::string in = input(n % INPUTS);
    switch (n % 4) {
      case 0:
        out += R"({"type":"started","input":")" + in + "\"}\n";
        break;
      case 1:
        out += R"({"type":"chunk_done","input":")" + in + R"(","index":)" + std::to_string(n % 40) +
               R"(,"total":40})"
               "\n";
        break;
      case 2:
        out += R"({"type":"progress","input":")" + in + R"(","status":"running","done":)" +
               std::to_string(n % INPUTS) +
               R"(,"total":5000})"
               "\n";
        break;
      default:
        out += R"({"type":"result","input":")" + in + R"(","status":"ok","output":"/out/)" +
               std::to_string(n % INPUTS) +
               R"(.txt"})"
               "\n";
    }
  }
  return out;
}

fs::path log_of(size_t mb) {
  const fs::path p =
      fs::temp_directory_path() /
      ("orvalis-bench-batch-" + std::to_string(::getpid()) + "-" + std::to_string(mb) + ".log");
  if (!fs::exists(p)) {
    std::ofstream out(p, std::ios::binary);
    const std::string block = lines(1 << 20);
    for (size_t i = 0; i < mb; ++i) out << block;
  }
  return p;
}

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void read_whole_log(benchmark::State& state) {
  const auto mb = static_cast<size_t>(state.range(0));
  const fs::path log = log_of(mb);
  for (auto _ : state) {
    ev::LogTail tail;
    benchmark::DoNotOptimize(tail.read(log, true));
    benchmark::DoNotOptimize(tail.view.rows.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(fs::file_size(log)));
  state.counters["peak_rss_mb"] = peak_rss_mb();
  fs::remove(log);
}
BENCHMARK(read_whole_log)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

void tick_64k(benchmark::State& state) {
  const fs::path log = fs::temp_directory_path() /
                       ("orvalis-bench-batch-tick-" + std::to_string(::getpid()) + ".log");
  const std::string first = lines(2 << 20);
  const std::string next = lines(64 << 10, 7);
  for (auto _ : state) {
    state.PauseTiming();
    { std::ofstream(log, std::ios::binary) << first; }
    ev::LogTail tail;
    tail.read(log, false);
    { std::ofstream(log, std::ios::binary | std::ios::app) << next; }
    state.ResumeTiming();
    tail.read(log, false);
    ev::BatchView copy = tail.view;  // what the UI thread takes over
    benchmark::DoNotOptimize(copy.rows.data());
  }
  fs::remove(log);
}
BENCHMARK(tick_64k)->Unit(benchmark::kMicrosecond);

}  // namespace
