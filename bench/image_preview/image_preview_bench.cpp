// The preview of a large result: decoding a 4096 x 4096 PNG and scaling it to 512 px (background
// work), and the frame on the UI thread that turns the scaled picture into a pixmap and paints
// the label holding it (goal 4 ms). Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <cstdlib>
#include <filesystem>

#include "views/image/body.h"

namespace {

QString big_png() {
  const auto path = std::filesystem::temp_directory_path() / "bench-image-preview-4096.png";
  const QString p = QString::fromStdString(path.string());
  if (!std::filesystem::exists(path)) {
    QImage img(4096, 4096, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 0; x < img.width(); ++x) line[x] = qRgb(x & 0xFF, y & 0xFF, (x ^ y) & 0xFF);
    }
    img.save(p);
  }
  return p;
}

QImage decode_512(const QString& path) {
  return vestral_desktop::views::image::decode_fitted(path, QSize(512, 512));
}

void BM_decode_and_scale_off_ui_thread(benchmark::State& state) {
  const QString path = big_png();
  for (auto _ : state) benchmark::DoNotOptimize(decode_512(path));
}
BENCHMARK(BM_decode_and_scale_off_ui_thread)->Unit(benchmark::kMillisecond);

void BM_show_frame(benchmark::State& state) {
  const QImage scaled = decode_512(big_png());
  QLabel label;
  label.resize(512, 512);
  label.show();
  QImage target(512, 512, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    label.setPixmap(QPixmap::fromImage(scaled));
    label.render(&target);
  }
}
BENCHMARK(BM_show_frame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
