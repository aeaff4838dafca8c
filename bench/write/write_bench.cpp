#include "ui/painted_rows.h"
// The writing page: the proofreading note of two 1200-character texts that differ every few
// characters (the largest comparison made), and the slot picker of one step listing 500 catalog
// models, rebuilt and painted. Run with QT_QPA_PLATFORM=offscreen; the goals are 5 ms and 16 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/defaults/ops.h"
#include "app/write/ops.h"
#include "data/write_mode.h"
#include "state_access.h"
#include "ui/theme.h"
#include "views/frame.h"

namespace {

using namespace vestral_desktop;
namespace wm = data::write_mode;

void outcome_of_two_long_texts(benchmark::State& state) {
  std::string input, output;
  const std::string a = "这是校对用的文字", b = "这是校对后的文字";
  // 150 pieces of 8 characters: exactly the longest text that is still compared.
  for (int i = 0; i < 150; ++i) {
    input += a;
    output += b;
  }
  if (wm::write_outcome(wm::WriteMode::Proofread, input, output)->kind !=
      wm::WriteOutcome::Kind::Edits)
    state.SkipWithError("the texts were not compared");
  for (auto _ : state)
    benchmark::DoNotOptimize(wm::write_outcome(wm::WriteMode::Proofread, input, output));
}
BENCHMARK(outcome_of_two_long_texts)->Unit(benchmark::kMillisecond);

// The writing page with the slot block open over a catalog of 500 models for one slot.
struct SlotPage {
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  views::MainWindow w{d};
  app::WriteOps& ops = d.get<app::WriteOps>();

  SlotPage() {
    w.resize(1280, 900);
    w.show();
    auto& c = app_test::edit(d.get<app::CatalogOps>());
    for (int i = 0; i < 500; ++i) {
      data::CatalogModel m;
      m.id = "w-" + std::to_string(i);
      m.category = "write";
      m.features = std::vector<std::string>{"proofread"};
      m.slots = {"write-proofread"};
      m.quant = i % 3 ? "Q4_K_M" : "";
      m.size_bytes = uint64_t(i) * 37'000'000;
      c.models.push_back(m);
      if (i % 5 == 0) c.installed_ids.insert(m.id);
    }
    app_test::edit(d.get<app::DefaultsOps>()).table =
        data::engine_defaults::EngineDefaults::parse(
            R"({"abilities":[{"ability":"write","slot":"write","features":[)"
            R"({"feature":"proofread","slot":"write-proofread","run_id":"w-0","model_installed":true}]}]})")
            .value();
    app_test::edit(ops).slots_open = true;
    d.navigate(nav::Page::Write);
    settle();
  }
  void set_picker(bool open) {
    if (open)
      app_test::edit(ops).slot_picker = "write-proofread";
    else
      app_test::edit(ops).slot_picker.reset();
    settle();
  }
  void settle() {
    d.render();
    QCoreApplication::processEvents();
  }
};

// Opening or closing the picker: the page's sync, its layout and the window's repaint.
void slot_picker_open_close_with_500_models(benchmark::State& state) {
  SlotPage page;
  bool open = false;
  for (auto _ : state) page.set_picker(open = !open);
}
BENCHMARK(slot_picker_open_close_with_500_models)->Unit(benchmark::kMillisecond);

// What any repaint of the whole window costs on this machine, to read the figure above against.
void window_repaint_with_the_slot_block(benchmark::State& state) {
  SlotPage page;
  for (auto _ : state) {
    page.w.update();
    QCoreApplication::processEvents();
  }
}
BENCHMARK(window_repaint_with_the_slot_block)->Unit(benchmark::kMillisecond);

// The open picker's own paint: its 500 rows, a window's height of them drawn into an image.
void slot_picker_paint_with_500_models(benchmark::State& state) {
  SlotPage page;
  page.set_picker(true);
  auto* list = dynamic_cast<ui::PaintedRows*>(
      page.w.findChild<QWidget*>(QStringLiteral("write-slot-picker-rows-write-proofread")));
  if (!list || list->rows().size() != 500) return state.SkipWithError("no picker of 500 rows");
  QImage img(list->width(), 900, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    list->render(&img, {}, QRegion(img.rect()));
    benchmark::DoNotOptimize(img.bits());
  }
}
BENCHMARK(slot_picker_paint_with_500_models)->Unit(benchmark::kMillisecond);

}  // namespace
