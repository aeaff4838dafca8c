// The main of the benchmarks that draw widgets: an offscreen application with the client's faces
// and its allocator set up as the client's is.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>

#include "support/memory.h"
#include "ui/theme.h"

int main(int argc, char** argv) {
  dessaro_core::memory::limit_arenas();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  vestral_desktop::theme::load_bundled_fonts();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
