// What the engine page costs on each status refresh: reading a `serve status --json` reply with
// 50 residents (off the UI thread), applying it to the state (on the UI thread), and the resident
// card's sync when one of the 50 residents changed. Goals: parse + apply ≤ 1 ms off the UI
// thread, apply ≤ 2 ms on it, card sync ≤ 4 ms. Besides, the CPU time of one frame of the running
// engine's animation (the sphere and the flow dots on the engine card, painted into the window).
// And the wall time of one short engine command, from its start to its answer in hand: most of
// what the client asks the engine is such a command, and a runner that notices the command's end
// late adds its delay to every one of them.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/core/desktop.h"
#include "app/engine/ops.h"
#include "app/engine/rules.h"
#include "serve/runners.h"
#include "serve/status.h"
#include "state_access.h"
#include "ui/cards.h"
#include "views/engine/residents_card.h"
#include "views/engine/sphere.h"

namespace {

using namespace vestral_desktop;

std::string status_reply(int residents) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < residents; ++i)
    list.push_back({{"id", "model-" + std::to_string(i)},
                    {"model", "Model " + std::to_string(i)},
                    {"state", i % 7 == 0 ? "loading" : "ready"},
                    {"bytes", 4'200'000'000ull + i},
                    {"vram_bytes", 1'000'000'000ull},
                    {"idle_s", i * 37},
                    {"in_flight", i % 5 == 0 ? 1 : 0},
                    {"pinned", i % 11 == 0}});
  return nlohmann::json{{"running", true},       {"loaded", "model-1"},      {"residents", list},
                        {"memory_kind", "vram"}, {"started_at", 1700000000}, {"degraded", false}}
      .dump();
}

void BM_StatusParseAndApply(benchmark::State& state) {
  const std::string reply = status_reply(50);
  app::EngineState s;
  const app::selection::Picture picture;  // empty: the reply's model resolves by itself
  for (auto _ : state) {
    auto snap = serve::parse_engine_status(reply);
    auto loaded = app::engine::resolve_loaded(picture, snap.loaded);
    app::engine::apply_snapshot(s, std::move(snap), std::move(loaded), 12.5);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_StatusParseAndApply)->Unit(benchmark::kMicrosecond);

void BM_StatusApplyOnly(benchmark::State& state) {
  const auto snap = serve::parse_engine_status(status_reply(50));
  app::EngineState s;
  for (auto _ : state) {
    auto copy = snap;
    app::engine::apply_snapshot(s, std::move(copy), app::LoadedModel{"model-1", "model-1"}, 12.5);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_StatusApplyOnly)->Unit(benchmark::kMicrosecond);

void BM_ResidentCardSyncOneChanged(benchmark::State& state) {
  app::Desktop d(config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
  auto& engine = app_test::edit(d.get<app::EngineOps>());
  engine.running = true;
  engine.status = serve::parse_engine_status(status_reply(50));
  views::engine::ResidentsCard card(d);
  card.resize(900, 2000);
  card.sync(d);
  uint64_t n = 0;
  for (auto _ : state) {
    app_test::edit(d.get<app::EngineOps>()).status->residents->at(17).idle_s = 60 * (++n % 90);
    card.sync(d);
  }
}
BENCHMARK(BM_ResidentCardSyncOneChanged)->Unit(benchmark::kMicrosecond);

// One animation frame: the clock advanced by the animation's 50 ms, and the window brought up to
// date as its next update request does.
void BM_EngineCardFrame(benchmark::State& state) {
  QWidget window;
  window.resize(1280, 420);
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(32, 24, 32, 24);
  auto* card = ui::card();
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(24, 24, 24, 24);
  row->setSpacing(16);
  auto* sphere = new views::engine::Sphere;
  row->addWidget(sphere, 0);
  auto* dots = new views::engine::FlowDots;
  row->addWidget(dots, 1, Qt::AlignCenter);
  column->addWidget(card);
  column->addStretch(1);
  window.show();
  sphere->set_content(true, "Flowing", "qwen-7b", "Chat", false);
  for (int i = 0; i < 50 && !window.windowHandle()->isExposed(); ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QCoreApplication::processEvents();
  double t = 0;
  for (auto _ : state) {
    t += 0.05;
    sphere->set_clock(t);
    dots->set_clock(t);
    QCoreApplication::sendPostedEvents(&window, QEvent::UpdateRequest);
  }
}
BENCHMARK(BM_EngineCardFrame)->Unit(benchmark::kMicrosecond);

// The engine double from the build, in a home of its own; with an argument, the double closes its
// output and lingers that many milliseconds before it exits, as a tool that tidies up after it has
// answered.
void BM_ShortEngineCommand(benchmark::State& state) {
  char tmpl[] = "/tmp/orvalis-command-bench-XXXXXX";
  const std::filesystem::path home = mkdtemp(tmpl);
  const char* path = std::getenv("PATH");
  serve::engine::set_env_var("HOME", home.string());
  serve::engine::set_env_var("PATH", std::string(ORVALIS_BENCH_BIN_DIR) + ":" + (path ? path : ""));
  const auto linger = state.range(0);
  serve::engine::set_env_var("ORVALIS_DOUBLE_LINGER_MS",
                             linger > 0 ? std::optional(std::to_string(linger)) : std::nullopt);
  for (auto _ : state) {
    auto answer = serve::engine::engine_run({"--json", "backends", "list"});
    if (!answer) {
      state.SkipWithError("the engine double did not answer");
      break;
    }
    benchmark::DoNotOptimize(answer);
  }
  serve::engine::set_env_var("ORVALIS_DOUBLE_LINGER_MS", std::nullopt);
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
}
BENCHMARK(BM_ShortEngineCommand)
    ->ArgName("linger_ms")
    ->Arg(0)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
