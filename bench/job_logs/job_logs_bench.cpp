// A job's log followed while it grows, as the client follows it (each poll reads on from where the
// last one stopped): 100 MB of progress lines appended in 50 steps, each followed by one poll on
// one of four worker threads taken in turn (the client's work pool runs its polls on whichever
// thread is free, and each thread keeps its own heap). Counters: `rss_kept_mb`, resident memory
// once the job is over and its follower gone, against before it started (goal 50 MB);
// `rss_peak_mb`, the highest resident memory seen after a poll.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serve/config_calls.h"
#include "serve/download_events.h"
#include "serve/kb_commands.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t LOG_BYTES = 100u << 20;
constexpr int STEPS = 50;

double rss_mb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Four threads that run one task at a time each, handed out in turn.
class Workers {
 public:
  Workers() {
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this, i] { loop(i); });
  }
  ~Workers() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void run(const std::function<void()>& task) {
    std::unique_lock lock(mutex_);
    task_ = &task;
    turn_ = next_++ % 4;
    wake_.notify_all();
    wake_.wait(lock, [&] { return task_ == nullptr; });
  }

 private:
  void loop(int me) {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return quit_ || (task_ && turn_ == me); });
      if (quit_) return;
      lock.unlock();
      (*task_)();
      lock.lock();
      task_ = nullptr;
      wake_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  const std::function<void()>* task_ = nullptr;
  int turn_ = 0;
  int next_ = 0;
  bool quit_ = false;
  std::vector<std::thread> threads_;
};

// The progress line the job writes at step `n`.
using LineOf = std::string (*)(uint64_t n);

std::string download_line(uint64_t n) {
  return R"({"type":"progress","phase":"download","done":)" + std::to_string(n * 4096) +
         R"(,"total":1000000000000,"bytes_per_sec":52000000,"note":"xxxxxxxxxxxxxxxxxxxxxxxx"})"
         "\n";
}
std::string kb_line(uint64_t n) {
  return R"({"type":"progress","files_done":)" + std::to_string(n) +
         R"(,"files_total":100000000,"bytes_done":)" + std::to_string(n * 512) +
         R"(,"bytes_total":100000000000,"eta_seconds":120})"
         "\n";
}
std::string migrate_line(uint64_t n) {
  return "移动模型 " + std::to_string(n % 100) + ".5% · qwen-7b-q4_k_m 第 " + std::to_string(n) +
         " 个文件\n";
}

// Grows the log at `path` in STEPS steps to LOG_BYTES, calling `poll` on a worker after each.
void follow(benchmark::State& state, const fs::path& path, LineOf line_of,
            const std::function<std::function<void()>()>& make_poll) {
  for (auto _ : state) {
    fs::remove(path);
    malloc_trim(0);
    const double before = rss_mb();
    double peak = before;
    {
      Workers workers;
      const std::function<void()> poll = make_poll();
      std::ofstream out(path, std::ios::binary);
      uint64_t n = 0;
      size_t written = 0;
      for (int step = 1; step <= STEPS; ++step) {
        std::string chunk;
        const size_t until = LOG_BYTES / STEPS * static_cast<size_t>(step);
        while (written + chunk.size() < until) chunk += line_of(n++);
        written += chunk.size();
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        out.flush();
        workers.run(poll);
        peak = std::max(peak, rss_mb());
      }
    }
    const double after = rss_mb();
    state.SetIterationTime(after - before);
    state.counters["rss_kept_mb"] = after - before;
    state.counters["rss_peak_mb"] = peak - before;
  }
  std::error_code ignored;
  fs::remove(path, ignored);
}

fs::path log_path(const char* kind) {
  return fs::temp_directory_path() /
         ("orvalis-job-log-bench-" + std::to_string(::getpid()) + "-" + kind + ".log");
}

void download_log(benchmark::State& state) {
  const fs::path path = log_path("download");
  follow(state, path, download_line, [&] {
    return [follow = std::make_shared<download_events::Follow>(path)] {
      benchmark::DoNotOptimize(follow->read());
    };
  });
}
BENCHMARK(download_log)
    ->Name("rss_after_following_job_log/download_100mb")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void kb_index_log(benchmark::State& state) {
  const fs::path path = log_path("kb");
  const fs::path progress = serve::engine::kb::progress_path_of(path);
  follow(state, progress, kb_line, [&] {
    return [follow = std::make_shared<serve::engine::kb::IndexProgress>(path)] {
      benchmark::DoNotOptimize(follow->read());
    };
  });
}
BENCHMARK(kb_index_log)
    ->Name("rss_after_following_job_log/kb_index_100mb")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void migrate_log(benchmark::State& state) {
  const fs::path path = log_path("migrate");
  follow(state, path, migrate_line, [&] {
    return [follow = std::make_shared<serve::MigrateFollow>(path)] {
      benchmark::DoNotOptimize(follow->read());
    };
  });
}
BENCHMARK(migrate_log)
    ->Name("rss_after_following_job_log/migrate_100mb")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
