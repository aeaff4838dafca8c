// The chat reply's read loop over an in-memory body of 20,000 answer chunks, fed in the pieces a
// socket read would give; every chunk is parsed and sent on the channel as in a live reply.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "serve/chat_calls.h"

namespace {

using namespace serve::chat;

constexpr int CHUNKS = 20000;

const std::string& sse_body() {
  static const std::string body = [] {
    std::string out;
    for (int i = 0; i < CHUNKS; ++i) {
      const nlohmann::json chunk = {{"id", "chatcmpl-1"},
                                    {"object", "chat.completion.chunk"},
                                    {"model", "bench-model"},
                                    {"choices",
                                     {{{"index", 0},
                                       {"delta", {{"content", " word" + std::to_string(i)}}},
                                       {"finish_reason", nullptr}}}}};
      out += "data: " + chunk.dump() + "\n\n";
    }
    out += "data: [DONE]\n\n";
    return out;
  }();
  return body;
}

void BM_ReadLoop20kChunks(benchmark::State& state) {
  const std::string& body = sse_body();
  constexpr size_t PIECE = 8192;
  for (auto _ : state) {
    auto [tx, rx] = dessaro_core::chan::channel<StreamEvent>();
    SseReader reader(tx);
    for (size_t at = 0; at < body.size(); at += PIECE)
      reader.feed(std::string_view(body).substr(at, PIECE));
    reader.finish(true);
    size_t events = 0;
    while (rx.try_recv()) ++events;
    if (events != CHUNKS + 1) state.SkipWithError("wrong number of events");
  }
  state.counters["chunks/s"] =
      benchmark::Counter(double(CHUNKS) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadLoop20kChunks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
