// Lookup cost on the draw path: a hit in the first and the last table, a miss through all
// eleven, a plain tr in both languages, and a trf with one and three values for comparison.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "texts/engine_errors.h"
#include "texts/i18n.h"

namespace {

// One running total for the process, never set back: a benchmark reads it before and after its
// loop and reports the difference. Relaxed increments suffice because no other data depends on
// their order.
std::atomic<long> ALLOCATIONS{0};

}  // namespace

// Counted so each benchmark reports allocations per lookup next to its time.
[[gnu::noinline]] void* operator new(std::size_t size) {
  ALLOCATIONS.fetch_add(1, std::memory_order_relaxed);
  // malloc may return null for zero bytes, which would be taken for exhausted memory here, so an
  // empty request asks for one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Replaced together with operator new, since memory from malloc has to go back through free; the
// sized form below ignores its size.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

void report_allocations(benchmark::State& state, long before) {
  // kAvgIterations divides by the iteration count: 2,000 allocations over 1,000 iterations show as
  // 2.
  state.counters["allocs_per_op"] = benchmark::Counter(
      static_cast<double>(ALLOCATIONS.load() - before), benchmark::Counter::kAvgIterations);
}

template <bool English>
void tr_key(benchmark::State& state, std::string_view key) {
  // Set before the untimed lookup, so that any one-time work of a first call in this language
  // falls ahead of the count and the loop.
  i18n::EN.store(English);
  (void)i18n::tr(key);
  const long before = ALLOCATIONS.load();
  for (auto _ : state) benchmark::DoNotOptimize(i18n::tr(key));
  report_allocations(state, before);
  // Benchmarks that don't set the flag, such as the trf ones, would otherwise run in English after
  // an English case.
  i18n::EN.store(false);
}

void BM_tr_first_table(benchmark::State& s) { tr_key<false>(s, "nav.models"); }
void BM_tr_first_table_en(benchmark::State& s) { tr_key<true>(s, "nav.models"); }
void BM_tr_models_table(benchmark::State& s) {
  tr_key<false>(s, "models.selfcheck.vol_registered_not_listed");
}
void BM_tr_core_table(benchmark::State& s) { tr_key<false>(s, "kb.indexing_progress"); }
void BM_tr_last_table(benchmark::State& s) { tr_key<false>(s, "host.tip_memory_plain"); }
void BM_tr_unknown_key(benchmark::State& s) {
  tr_key<false>(s, "serve.err.something_the_engine_said");
}

void BM_entry_many_keys(benchmark::State& state) {
  const std::string_view keys[] = {"brand.name",     "engine.title",    "models.title",
                                   "finetune.title", "cap.btn.send",    "cap.batch.title",
                                   "cap.dna.btn",    "cap.video.btn",   "cap.music.btn",
                                   "kb.chunks",      "host.gate_title", "not.a.key"};
  const long before = ALLOCATIONS.load();
  for (auto _ : state) {
    for (const std::string_view key : keys) benchmark::DoNotOptimize(i18n::entry(key));
  }
  // One iteration looks up all 12 keys, so time and allocs_per_op are per round of 12, while the
  // items rate is per single key.
  state.SetItemsProcessed(state.iterations() * static_cast<long>(std::size(keys)));
  report_allocations(state, before);
}

void BM_trf_one_value(benchmark::State& state) {
  const long before = ALLOCATIONS.load();
  // The argument list is built inside the loop, so its cost counts in both the time and the
  // allocations.
  for (auto _ : state) benchmark::DoNotOptimize(i18n::trf("kb.chunks", {{"n", "128"}}));
  report_allocations(state, before);
}

void BM_trf_three_values(benchmark::State& state) {
  const long before = ALLOCATIONS.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(i18n::trf("cap.model_gate.downloading_pct",
                                       {{"model", "Qwen3 8B"}, {"pct", "42"}, {"speed", "12.5"}}));
  }
  report_allocations(state, before);
}

void BM_error_key(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(vestral_desktop::cli_errors::error_key("metal_compiler_unavailable"));
  }
}

}  // namespace

BENCHMARK(BM_tr_first_table);
BENCHMARK(BM_tr_first_table_en);
BENCHMARK(BM_tr_models_table);
BENCHMARK(BM_tr_core_table);
BENCHMARK(BM_tr_last_table);
BENCHMARK(BM_tr_unknown_key);
BENCHMARK(BM_entry_many_keys);
BENCHMARK(BM_trf_one_value);
BENCHMARK(BM_trf_three_values);
BENCHMARK(BM_error_key);
