// Cost of painting the speed test dialog with a finished run: a new result arrives (load, task and
// peak rows), the dialog syncs and is painted into an image. Goal: at most 4 ms. Run with
// QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <memory>

#include "app/bench/ops.h"
#include "app/core/desktop.h"
#include "state_access.h"
#include "views/dialog_bodies.h"

namespace {

using namespace vestral_desktop;

serve::bench::BenchView result(double ttft) {
  serve::bench::BenchView v;
  v.task = "chat";
  v.load_s = 1.234;
  v.ttft_ms = ttft;
  v.decode_tok_per_s = 31.25;
  v.peak_gb = 3.2;
  v.record_id = "r1";
  return v;
}

void BM_PaintFinishedRun(benchmark::State& state) {
  app::Desktop d(config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false);
  std::unique_ptr<views::DialogBody> body(views::dialog_body("modal-bench")->make(d));
  auto& ops = d.get<app::BenchOps>();
  app_test::edit(ops).model = "m1";
  body->sync(d);
  body->adjustSize();
  QImage image(body->size(), QImage::Format_ARGB32_Premultiplied);
  double ttft = 800;
  for (auto _ : state) {
    // A different value each time, so the rows are made anew as for a new run.
    app_test::edit(ops).result = result(ttft += 1);
    body->sync(d);
    image.fill(Qt::transparent);
    QPainter p(&image);
    body->render(&p);
  }
}
BENCHMARK(BM_PaintFinishedRun)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
