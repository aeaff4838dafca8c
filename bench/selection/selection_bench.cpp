// What a refresh of the installed models costs on the UI thread with a 2,000-model catalog, and
// what reading the catalog reply costs on the thread pool. Goals: 2 ms and 20 ms.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/selection/rules.h"
#include "serve/catalog_calls.h"
#include "serve/status.h"

namespace {

using namespace vestral_desktop::app::selection;

// Both the models and the defaults index this list with 16 written out, so its length and those
// two places must change together.
constexpr const char* CATEGORIES[] = {
    "translate", "asr",    "ocr", "chat",   "write",    "embed",        "code_agent", "research",
    "image",     "vision", "tts", "duplex", "decision", "life_science", "video",      "music"};

// Builds the catalog reply as JSON text, so that the parse under test starts from bytes. The
// fields cycle at different periods: model-22 gets category "write" (22 % 16 = 6) and family5, and
// is neither installed (22 % 7 = 1) nor supported (22 % 11 = 0).
std::string reply(size_t models) {
  nlohmann::json list = nlohmann::json::array();
  for (size_t i = 0; i < models; ++i) {
    const std::string category = CATEGORIES[i % 16];
    list.push_back({{"id", "model-" + std::to_string(i)},
                    {"family", "family" + std::to_string(i / 4)},
                    {"category", category},
                    {"installed", i % 7 == 0},
                    {"engineSupported", i % 11 != 0},
                    {"features", {"general", "proofread"}},
                    {"slots", {category + "-main"}},
                    {"size_bytes", 1000000000 + i}});
  }
  return nlohmann::json{{"models", list}}.dump();
}

struct World {
  std::vector<data::CatalogModel> catalog;
  EngineDefaults defaults;
  std::map<std::string, std::string> overrides{{"chat", "/models/a.gguf"}};
  serve::InstalledList list;

  World() {
    // The result is dereferenced unchecked, so the text from reply() must parse.
    catalog = *serve::catalog::catalog_reply(reply(2000));
    defaults.loaded = true;
    for (size_t i = 0; i < 16; ++i) {
      const std::string c = CATEGORIES[i];
      // The offset 1600 is a multiple of 16, so model-1600 + i has category c and lists the slot c
      // + "-main". The catalog therefore needs at least 1616 models.
      defaults.insert(c + "-main", c, std::nullopt,
                      {{"run_id", "model-" + std::to_string(i + 1600)}, {"model_installed", true}});
    }
    // Every third catalog entry, chosen independently of the reply's own "installed" flag.
    for (size_t i = 0; i < catalog.size(); i += 3) list.installed.push_back(catalog[i].id);
  }
};

void BM_InstalledApplyReadyCountAndModels(benchmark::State& state) {
  World w;
  InstalledSet current;
  for (auto _ : state) {
    // What apply_installed does with a new reply: build the set and compare it.
    InstalledSet next(w.list.installed.begin(), w.list.installed.end());
    benchmark::DoNotOptimize(next == current);
    // The first pass compares with an empty set; later passes compare equal sets. The move comes
    // before the picture, which points at current.
    current = std::move(next);
    Picture p;
    p.catalog = w.catalog;
    p.installed = &current;
    p.defaults = &w.defaults;
    p.overrides = &w.overrides;
    benchmark::DoNotOptimize(ready_count(p));
    for (Domain d : data::domain::ALL) benchmark::DoNotOptimize(model_for(p, d));
  }
}
BENCHMARK(BM_InstalledApplyReadyCountAndModels)->Unit(benchmark::kMillisecond);

void BM_CatalogReplyParse(benchmark::State& state) {
  // Built outside the loop, so only the parse is timed.
  const std::string bytes = reply(2000);
  for (auto _ : state) benchmark::DoNotOptimize(serve::catalog::catalog_reply(bytes));
}
BENCHMARK(BM_CatalogReplyParse)->Unit(benchmark::kMillisecond);

}  // namespace
