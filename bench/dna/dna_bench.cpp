// The life-science page's heavy paths: the outcome of a generate run whose reply carries a
// million bases, read from its log text and wrapped into 60-base lines (as the run's end and the
// page do), and one paint of the visible part of that wrapped continuation while it scrolls. Run
// with QT_QPA_PLATFORM=offscreen; the goals are 50 ms and 16 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/dna/rules.h"
#include "ui/theme.h"
#include "views/dna/sequence_view.h"

namespace {

using namespace vestral_desktop;

std::string million_bases() {
  static constexpr char BASES[] = "ACGT";
  std::string s(1'000'000, 'A');
  for (size_t i = 0; i < s.size(); ++i) s[i] = BASES[(i * 7 + i / 3) % 4];
  return s;
}

void outcome_and_wrap_of_a_million_bases(benchmark::State& state) {
  const std::string out =
      R"({"type":"progress","bases":600})"
      "\n" +
      nlohmann::json{{"mode", "generate"}, {"generated", million_bases()}}.dump() + "\n";
  for (auto _ : state) {
    auto outcome = app::dna::outcome_of(true, out, "");
    if (!outcome) state.SkipWithError("the reply was not read");
    benchmark::DoNotOptimize(app::dna::wrap_bases(outcome->generated, 60));
  }
}
BENCHMARK(outcome_and_wrap_of_a_million_bases)->Unit(benchmark::kMillisecond);

void paint_the_wrapped_continuation(benchmark::State& state) {
  QScrollArea area;
  area.resize(900, 700);
  auto* view = new views::dna::SequenceView;
  view->set_lines(app::dna::wrap_bases(million_bases(), 60));
  area.setWidget(view);
  area.setWidgetResizable(true);
  area.show();
  QCoreApplication::processEvents();
  QScrollBar* bar = area.verticalScrollBar();
  int step = 0;
  for (auto _ : state) {
    bar->setValue((step++ * 7919) % std::max(1, bar->maximum()));
    benchmark::DoNotOptimize(area.viewport()->grab());
  }
}
BENCHMARK(paint_the_wrapped_continuation)->Unit(benchmark::kMillisecond);

}  // namespace
