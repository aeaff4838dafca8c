// The discover side of the models page over 2,000 models in 400 families: a keystroke in the
// search box (filter, group, page and the view update) and a flip of the sort direction once the
// reply is in. Run with QT_QPA_PLATFORM=offscreen; the goal is 16 ms for each.
//   open_mine_100k, open_discover_100k: the page opened on its my-models side, or on its discover
//     side, over a catalog of 100,000 models of which 10,000 are installed (the lists, their
//     groups, order and names, the page's rows); goal 200 ms each. `peak_rss_MB` is the
//     process's peak resident memory after it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <cstdlib>
#include <string>

#include "app/catalog/ops.h"
#include "app/desktop.h"
#include "app/models/ops.h"
#include "app/text_input.h"
#include "data/catalog_model.h"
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

}  // namespace
