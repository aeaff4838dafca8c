// How long the client waits on the pure parts of a catalog refresh and of a proofreading run.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <nlohmann/json.hpp>
#include <string>

#include "data/catalog.h"
#include "data/catalog_fast.h"
#include "data/domain.h"
#include "data/engine_defaults.h"
#include "data/write_mode.h"

namespace {

// A reply shaped like the engine's: every member the parser reads, in realistic proportions.
std::string catalog_reply(size_t models) {
  static const char* CATEGORIES[] = {
      "translate", "asr",    "ocr", "chat",   "write",    "embed",        "code_agent", "research",
      "image",     "vision", "tts", "duplex", "decision", "life_science", "video",      "music"};
  nlohmann::json list = nlohmann::json::array();
  for (size_t i = 0; i < models; ++i) {
    const std::string family = "family" + std::to_string(i / 4);
    nlohmann::json m = {
        {"id", family + "-" + std::to_string(i % 4) + "b-q4"},
        {"family", family},
        {"tier", std::to_string(i % 4) + "b"},
        {"variant", "q4"},
        {"category", CATEGORIES[i % 16]},
        {"note", "A general model tuned for everyday tasks."},
        {"params", std::to_string(i % 4 + 1) + "B"},
        {"quant", "Q4_K_M"},
        {"minMemoryGb", 4 + i % 28},
        {"size_bytes", 1000000000 + i * 1000},
        {"installed", i % 7 == 0},
        {"ready", i % 7 == 0},
        {"fit", {{"level", "good"}, {"estTps", 23.5}}},
        {"hostFit", {{"ok", i % 9 != 0}, {"code", "host_memory"}, {"speed", "fast"}}},
        {"tasks", {"chat", "write"}},
        {"features", {"general", "proofread"}},
        {"slots", {CATEGORIES[i % 16], "write-general"}},
        {"memoryTier", "main"},
        {"ladderTier", "high"},
        {"fastVariant", i % 5 == 0},
        {"license",
         {{"name", "Apache-2.0"}, {"mark", "none"}, {"points", {"Commercial use", "Attribution"}}}},
        {"card",
         {{"strengths", {"Fast", "Small"}},
          {"skills", {"chat"}},
          {"homepage", "https://example.invalid"}}},
    };
    if (i % 16 == 0)
      m["translation"] = {{"langs",
                           {{{"code", "zh"}, {"zh", "中文"}, {"en", "Chinese"}},
                            {{"code", "en"}, {"zh", "英语"}, {"en", "English"}}}},
                          {"common", {"zh", "en"}}};
    if (i % 16 == 1) m["diarizeAccel"] = {{"model", "diar"}, {"state", "installed"}};
    list.push_back(std::move(m));
  }
  for (size_t i = 0; i < 20; ++i)
    list.push_back({{"id", "pack" + std::to_string(i)},
                    {"diarizeCoreml", true},
                    {"enhances", {"family" + std::to_string(i * 7)}},
                    {"size_bytes", 5000000}});
  return nlohmann::json{{"models", list}}.dump();
}

void BM_ModelsFromJson(benchmark::State& state) {
  const std::string reply = catalog_reply(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto models = data::catalog::models_from_json(reply);
    benchmark::DoNotOptimize(models.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
  state.counters["reply_kB"] = static_cast<double>(reply.size()) / 1024.0;
}
BENCHMARK(BM_ModelsFromJson)->Arg(2000)->Unit(benchmark::kMillisecond);

// The JSON library's own parse of the same reply: the floor under the figure above.
void BM_JsonDocumentOnly(benchmark::State& state) {
  const std::string reply = catalog_reply(2000);
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(reply);
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_JsonDocumentOnly)->Unit(benchmark::kMillisecond);

// The general reader alone: what a document the fast reader declines costs.
void BM_ModelsFromJsonGeneral(benchmark::State& state) {
  const std::string reply = catalog_reply(2000);
  for (auto _ : state) {
    auto models = data::catalog::models_from_json_general(reply);
    benchmark::DoNotOptimize(models.data());
  }
}
BENCHMARK(BM_ModelsFromJsonGeneral)->Unit(benchmark::kMillisecond);

// simdjson's own validating parse of the same reply: the floor under the fast reader.
void BM_SimdjsonDocumentOnly(benchmark::State& state) {
  const std::string reply = catalog_reply(2000);
  for (auto _ : state) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    const auto error = parser.parse(reply.data(), reply.size()).get(root);
    benchmark::DoNotOptimize(error);
    benchmark::DoNotOptimize(root);
  }
}
BENCHMARK(BM_SimdjsonDocumentOnly)->Unit(benchmark::kMillisecond);

// The first-fit fallback over a large catalog for every capability (defaults not loaded).
void BM_DomainModelAllCapabilities(benchmark::State& state) {
  const auto models = data::catalog::models_from_json(catalog_reply(2000));
  const data::engine_defaults::EngineDefaults not_loaded;
  for (auto _ : state)
    for (auto d : data::domain::ALL)
      benchmark::DoNotOptimize(data::domain::domain_model(d, not_loaded, models));
}
BENCHMARK(BM_DomainModelAllCapabilities)->Unit(benchmark::kMicrosecond);

// A text of `chars` Chinese characters with one change every `every` characters.
std::pair<std::string, std::string> proofread_pair(size_t chars, size_t every) {
  std::string in, out;
  for (size_t i = 0; i < chars; ++i) {
    in += "文";
    out += i % every == 0 ? "字" : "文";
  }
  return {in, out};
}

void BM_ProofreadDiff(benchmark::State& state) {
  const auto [in, out] = proofread_pair(static_cast<size_t>(state.range(0)), 37);
  for (auto _ : state) {
    auto outcome = data::write_mode::write_outcome(data::write_mode::WriteMode::Proofread, in, out);
    benchmark::DoNotOptimize(outcome);
  }
}
// At the limit the whole table is built; one past it the comparison is skipped.
BENCHMARK(BM_ProofreadDiff)
    ->Arg(600)
    ->Arg(1200)
    ->Arg(1201)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
