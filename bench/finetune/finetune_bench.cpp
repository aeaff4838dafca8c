// Merging 16 MiB of two-column data (the cap) must stay well under 100 ms, since the user waits
// on it before the validation starts; and the fine-tuning hub with 500 tuned models must re-sync
// within a few milliseconds when one model changes, since it syncs on every render of the page.
// The download polls (the tuned model's and the GPU backend's, each on the UI thread once a
// tick) read only what the log gained since the last tick, so a tick costs the same however long
// the log has grown; the whole-log reads they replaced are measured beside them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/core/desktop.h"
#include "app/finetune/ops.h"
#include "serve/bench_calls.h"
#include "serve/finetune_calls.h"
#include "state_access.h"
#include "views/frame.h"

namespace {

using namespace vestral_desktop;

std::filesystem::path table_file() {
  const auto p = std::filesystem::temp_directory_path() /
                 ("orvalis-bench-terms-" + std::to_string(::getpid()) + ".tsv");
  if (!std::filesystem::exists(p)) {
    std::ofstream out(p, std::ios::binary);
    const std::string line =
        "学习方法与内在动机的术语\tLearning methods and intrinsic motivation\n";
    for (size_t written = 0; written + line.size() <= serve::finetune::MERGE_LIMIT;
         written += line.size())
      out << line;
  }
  return p;
}

void merge_sixteen_mebibytes(benchmark::State& state) {
  const std::string path = table_file().string();
  for (auto _ : state) {
    auto merged = serve::finetune::merge_data_files({path}, "term_pairs");
    if (!merged) state.SkipWithError(merged.error().c_str());
    state.PauseTiming();
    std::filesystem::remove(*merged);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(merge_sixteen_mebibytes)->Unit(benchmark::kMillisecond);

void hub_resync_with_500_models(benchmark::State& state) {
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  views::MainWindow w{d};
  w.resize(1280, 800);
  w.show();
  d.navigate(nav::Page::Finetune);
  auto& ft = app_test::edit(d.get<app::FinetuneOps>());
  ft.ft_step = app::FtStep::Hub;
  for (int i = 0; i < 500; ++i)
    ft.ft_models.push_back({.id = "ft-" + std::to_string(i),
                            .name = "Tuned model " + std::to_string(i),
                            .base_id = "base-small",
                            .installed = i % 2 == 0});
  d.render();
  int n = 0;
  for (auto _ : state) {
    app_test::edit(d.get<app::FinetuneOps>()).ft_models[250].name =
        "Renamed " + std::to_string(++n);
    d.render();
  }
}
BENCHMARK(hub_resync_with_500_models)->Unit(benchmark::kMillisecond);

// A log of `mb` MiB of progress lines, then one line more per iteration; the poll reads each time
// (it answers whether there is more to read).
template <typename Poll>
void poll_grown_log(benchmark::State& state, const std::string& name, const std::string& line,
                    Poll poll) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("orvalis-bench-" + name + "-" + std::to_string(::getpid()) + ".log");
  {
    std::ofstream out(path, std::ios::binary);
    for (size_t written = 0; written < size_t(state.range(0)) << 20; written += line.size())
      out << line;
  }
  std::ofstream out(path, std::ios::binary | std::ios::app);
  // The ticks so far, which read what was there before: each measured tick reads one line more.
  for (int i = 0; i < 1024 && poll(path); ++i) {
  }
  for (auto _ : state) {
    state.PauseTiming();
    out << line << std::flush;
    state.ResumeTiming();
    poll(path);
  }
  std::filesystem::remove(path);
}

const std::string FT_LINE = "downloading  42%|####      | 4.2G/10G\r";
const std::string CUDA_LINE =
    R"({"type":"progress","phase":"download","done":420,"total":1000,"bytes_per_sec":5000000})"
    "\n";

void ft_download_poll(benchmark::State& state) {
  std::optional<serve::finetune::DownloadWatch> watch;
  poll_grown_log(state, "ft", FT_LINE, [&](const std::filesystem::path& p) {
    if (!watch) watch.emplace(p);
    watch->read(false);
    benchmark::DoNotOptimize(watch->pct);
    return !watch->log.at_end();
  });
}
BENCHMARK(ft_download_poll)->ArgName("grown_mb")->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond);

void ft_download_poll_whole_log(benchmark::State& state) {
  poll_grown_log(state, "ft-whole", FT_LINE, [](const std::filesystem::path& p) {
    benchmark::DoNotOptimize(serve::finetune::read_ft_download_pct(p));
    return false;
  });
}
BENCHMARK(ft_download_poll_whole_log)
    ->ArgName("grown_mb")
    ->Arg(1)
    ->Arg(16)
    ->Unit(benchmark::kMicrosecond);

void cuda_download_poll(benchmark::State& state) {
  std::optional<serve::cuda::LogWatch> watch;
  poll_grown_log(state, "cuda", CUDA_LINE, [&](const std::filesystem::path& p) {
    if (!watch) watch.emplace(p);
    watch->read(false);
    benchmark::DoNotOptimize(watch->progress);
    return !watch->log.at_end();
  });
}
BENCHMARK(cuda_download_poll)->ArgName("grown_mb")->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond);

void cuda_download_poll_whole_log(benchmark::State& state) {
  poll_grown_log(state, "cuda-whole", CUDA_LINE, [](const std::filesystem::path& p) {
    benchmark::DoNotOptimize(serve::cuda::read_progress(p));
    return false;
  });
}
BENCHMARK(cuda_download_poll_whole_log)
    ->ArgName("grown_mb")
    ->Arg(1)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove(table_file());
  return 0;
}
