// The discover side of the models page over 2,000 models in 400 families: a keystroke in the
// search box (filter, group, page and the view update) and a flip of the sort direction once the
// reply is in. Run with QT_QPA_PLATFORM=offscreen; the goal is 16 ms for each.
//   open_mine_100k, open_discover_100k: the page opened on its my-models side, or on its discover
//     side, over a catalog of 100,000 models of which 10,000 are installed (the lists, their
//     groups, order and names, the page's rows); goal 200 ms each. `peak_rss_MB` is the
//     process's peak resident memory after it.
//   rss_after_leaving/config_show_16mb, rss_after_leaving/catalog_100k: resident memory kept
//     (`rss_kept_mb`, goal 50 MB) once a 16 MB settings reply was read, or a 100,000-model
//     discover catalog was read, shown on the models page and left, read on worker threads from
//     the engine double as the client does.
//   rss_after_leaving/job_log_100mb: the same once a download's 100 MB log was followed (five
//     polls on workers, each reading on from the last, as the downloads do) and the download left.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/core/text_input.h"
#include "app/models/ops.h"
#include "data/catalog_model.h"
#include "serve/catalog_calls.h"
#include "serve/config_calls.h"
#include "serve/download_events.h"
#include "state_access.h"
#include "ui/theme.h"
#include "views/frame.h"

namespace {

using namespace vestral_desktop;

std::vector<data::CatalogModel> catalog_of(int families) {
  static constexpr const char* CATEGORIES[] = {"chat",  "translate", "asr",      "ocr",
                                               "embed", "image",     "research", "write"};
  static constexpr const char* QUANTS[] = {"q4_k_m", "q8_0", "q6_k", "q5_k_m", "q3_k_m"};
  std::vector<data::CatalogModel> out;
  for (int i = 0; i < families; ++i)
    for (int j = 0; j < 5; ++j) {
      data::CatalogModel m;
      m.family = "Fam" + std::to_string(i);
      m.tier = std::to_string(i % 4 + 1) + "b";
      m.variant = m.tier + "-" + QUANTS[j];
      m.id = m.family + "-" + m.variant;
      m.quant = QUANTS[j];
      m.category = CATEGORIES[i % 8];
      m.params = m.tier;
      m.min_memory_gb = static_cast<uint16_t>(4 + j);
      m.size_bytes = (uint64_t(j) + 1) * 1'000'000'000ULL + uint64_t(i) * 1000;
      m.ready = true;
      if (i % 10 == 0 && j == 1) m.memory_tier = data::TierLevel::entry;
      out.push_back(std::move(m));
    }
  return out;
}

struct Window {
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  views::MainWindow w{d};
  Window() {
    w.resize(1280, 900);
    w.show();
    d.navigate(nav::Page::Models);
    auto& s = app_test::edit(d.get<app::CatalogOps>()).discover;
    s.models = catalog_of(400);
    s.loaded = true;
    app_test::edit(d.get<app::ModelsOps>()).models_discover = true;
    d.render();
    QCoreApplication::processEvents();
  }
};

void search_keystroke(benchmark::State& state) {
  Window win;
  app::TextInput* in = win.d.input("input-models-search");
  int i = 0;
  for (auto _ : state) {
    in->set_text(i++ % 2 ? "fam1" : "fam12");
    win.d.render();
  }
}
BENCHMARK(search_keystroke)->Unit(benchmark::kMillisecond);

void sort_flip(benchmark::State& state) {
  Window win;
  for (auto _ : state) {
    app_test::edit(win.d.get<app::CatalogOps>()).discover.reversed ^= true;
    win.d.render();
  }
}
BENCHMARK(sort_flip)->Unit(benchmark::kMillisecond);

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// The models page opened on the side `discover` picks, over a catalog of 100,000 models of which
// 10,000 are installed; the discover list holds the same models.
void open_100k(benchmark::State& state, bool discover) {
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  views::MainWindow w{d};
  w.resize(1280, 900);
  w.show();
  auto& c = app_test::edit(d.get<app::CatalogOps>());
  c.models = catalog_of(20'000);
  for (size_t i = 0; i < c.models.size(); i += 10) c.installed_ids.insert(c.models[i].id);
  c.installed_known = true;
  if (discover) {
    c.discover.models = c.models;
    c.discover.loaded = true;
    app_test::edit(d.get<app::ModelsOps>()).models_discover = true;
  }
  d.render();
  QCoreApplication::processEvents();
  for (auto _ : state) {
    state.PauseTiming();
    d.navigate(nav::HOME);
    d.render();
    QCoreApplication::processEvents();
    state.ResumeTiming();
    d.navigate(nav::Page::Models);
    d.render();
    QCoreApplication::processEvents();
  }
  state.counters["peak_rss_MB"] = peak_rss_mb();
}

void open_mine_100k(benchmark::State& state) { open_100k(state, false); }
BENCHMARK(open_mine_100k)->Unit(benchmark::kMillisecond)->Iterations(3);

void open_discover_100k(benchmark::State& state) { open_100k(state, true); }
BENCHMARK(open_discover_100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// Resident memory now. `settled` first hands back what earlier benchmarks of this program freed,
// so that a start point counts only memory in use.
double rss_mb(bool settled = false) {
  if (settled) malloc_trim(0);
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The engine double from the build, in a home of its own, with the given switch.
struct DoubleHome {
  std::filesystem::path home;
  DoubleHome(const char* name, const char* value) {
    char tmpl[] = "/tmp/orvalis-rss-bench-XXXXXX";
    home = mkdtemp(tmpl);
    setenv("HOME", home.c_str(), 1);
    const char* path = std::getenv("PATH");
    setenv("PATH", (std::string(ORVALIS_BENCH_BIN_DIR) + ":" + (path ? path : "")).c_str(), 1);
    setenv(name, value, 1);
    name_ = name;
  }
  ~DoubleHome() {
    unsetenv(name_);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
  const char* name_;
};

// `work` on a worker thread of its own, as the client's background reads run; its result is
// handed back whole.
template <class Work>
auto on_worker(Work work) {
  std::invoke_result_t<Work&> out;
  std::thread([&] { out = work(); }).join();
  return out;
}

// What the settings page reads of the engine's settings from a 16 MB reply: its reads at once,
// each on a worker of its own, as the client's work pool runs them.
void rss_after_leaving_config_show(benchmark::State& state) {
  DoubleHome home("ORVALIS_DOUBLE_CONFIG_SHOW_PAD_KB", "16384");
  for (auto _ : state) {
    const double before = rss_mb(true);
    for (int round = 0; round < 2; ++round) {
      std::atomic<int> answered = 0;
      std::vector<std::thread> reads;
      reads.emplace_back([&] { answered += serve::engine::config_locations().has_value(); });
      reads.emplace_back(
          [&] { answered += serve::engine::config_file_path(std::nullopt) ? 1 : 0; });
      reads.emplace_back([&] { answered += serve::engine::config_memory_guard() ? 1 : 0; });
      reads.emplace_back([&] { answered += serve::engine::config_default_device() ? 1 : 0; });
      reads.emplace_back([&] { answered += serve::engine::config_download_source() ? 1 : 0; });
      reads.emplace_back([&] { answered += serve::engine::config_models_dir() ? 1 : 0; });
      for (auto& t : reads) t.join();
      if (answered == 0) state.SkipWithError("no settings reply");
    }
    const double after = rss_mb();
    state.SetIterationTime(after - before);
    state.counters["rss_kept_mb"] = after - before;
  }
}
BENCHMARK(rss_after_leaving_config_show)
    ->Name("rss_after_leaving/config_show_16mb")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The discover side of the models page over a 100,000-model catalog, then another page.
void rss_after_leaving_catalog(benchmark::State& state) {
  DoubleHome home("ORVALIS_DOUBLE_DISCOVER_FAMILIES", "20000");
  for (auto _ : state) {
    app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
    views::MainWindow w{d};
    w.resize(1280, 900);
    w.show();
    d.render();
    QCoreApplication::processEvents();
    const double before = rss_mb(true);
    auto models = on_worker([] { return serve::catalog::discover({.sort = "name"}); });
    if (!models || models->size() != 100'000) {
      state.SkipWithError("no 100,000-model catalog");
      break;
    }
    const double read = rss_mb() - before;
    auto& s = app_test::edit(d.get<app::CatalogOps>()).discover;
    s.models = std::move(*models);
    s.loaded = true;
    app_test::edit(d.get<app::ModelsOps>()).models_discover = true;
    d.navigate(nav::Page::Models);
    d.render();
    QCoreApplication::processEvents();
    const double shown = rss_mb() - before;
    d.navigate(nav::HOME);
    d.render();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    app::work_pool().waitForDone();  // what the page left is freed there
    const double after = rss_mb();
    state.SetIterationTime(after - before);
    state.counters["rss_read_mb"] = read;
    state.counters["rss_shown_mb"] = shown;
    state.counters["rss_kept_mb"] = after - before;
  }
}
// A download's log of 100 MB of progress lines, followed by five polls on workers.
void rss_after_leaving_job_log(benchmark::State& state) {
  const auto log = std::filesystem::temp_directory_path() /
                   ("orvalis-rss-bench-" + std::to_string(::getpid()) + ".log");
  {
    std::ofstream out(log);
    const std::string pad(60, 'x');
    for (uint64_t done = 0; out.tellp() < 100 * 1024 * 1024; done += 4096)
      out << R"({"type":"progress","phase":"download","done":)" << done
          << R"(,"total":1000000000000,"bytes_per_sec":52000000,"note":")" << pad << "\"}\n";
  }
  for (auto _ : state) {
    const double before = rss_mb(true);
    {
      download_events::Follow follow(log);
      for (int i = 0; i < 5; ++i) {
        const auto view = on_worker([&] { return download_events::DownloadView(follow.read()); });
        benchmark::DoNotOptimize(view);
      }
    }
    const double after = rss_mb();
    state.SetIterationTime(after - before);
    state.counters["rss_kept_mb"] = after - before;
  }
  std::error_code ignored;
  std::filesystem::remove(log, ignored);
}
BENCHMARK(rss_after_leaving_job_log)
    ->Name("rss_after_leaving/job_log_100mb")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(rss_after_leaving_catalog)
    ->Name("rss_after_leaving/catalog_100k")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
