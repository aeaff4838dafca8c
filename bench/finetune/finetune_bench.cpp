// Merging 16 MiB of two-column data (the cap) must stay well under 100 ms, since the user waits
// on it before the validation starts; and the fine-tuning hub with 500 tuned models must re-sync
// within a few milliseconds when one model changes, since it syncs on every render of the page.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <filesystem>
#include <fstream>

#include "app/desktop.h"
#include "app/finetune/ops.h"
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

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove(table_file());
  return 0;
}
