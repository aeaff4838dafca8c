// The translation page in a window: a keystroke in the picker's search box over a 200-language
// list (search, keyed rows, the popup's repaint), and one streamed piece appended to a 100 KB
// output (the output box grows without laying out the whole text again). Run with
// QT_QPA_PLATFORM=offscreen; the goals are 4 ms and 2 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/core/text_input.h"
#include "app/translate/ops.h"
#include "state_access.h"
#include "ui/theme.h"
#include "views/frame.h"

namespace {

using namespace vestral_desktop;

data::kb::TranslationMeta many_langs() {
  data::kb::TranslationMeta m;
  m.langs.push_back({"zh", "中文", "Chinese", "zhongwen", "Z"});
  for (int i = 0; i < 200; ++i) {
    const char letter = char('a' + i % 26);
    const std::string code = std::string(1, letter) + std::to_string(i);
    m.langs.push_back({code, "语言" + std::to_string(i),
                       std::string(1, char(letter - 32)) + "anguage " + std::to_string(i),
                       std::string(1, letter) + "yuyan" + std::to_string(i),
                       std::string(1, char(letter - 32))});
  }
  m.common = {"a0", "b1", "c2", "d3"};
  return m;
}

struct Window {
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  views::MainWindow w{d};
  Window() {
    w.resize(1280, 900);
    w.show();
    data::CatalogModel m;
    m.id = "tr";
    m.category = "translate";
    m.translation = many_langs();
    auto& c = app_test::edit(d.get<app::CatalogOps>());
    c.models = {m};
    c.installed_ids = {"tr"};
    d.navigate(nav::Page::Translate);
    d.render();
    QCoreApplication::processEvents();
  }
  // The render, then the paint of what it marked dirty (as the event loop would do it).
  void repaint() {
    d.render();
    QCoreApplication::processEvents();
  }
};

void picker_search_keystroke(benchmark::State& state) {
  Window win;
  win.d.get<app::TranslateOps>().toggle_picker(true);
  win.repaint();
  app::TextInput* in = win.d.input("input-lang-search");
  int i = 0;
  for (auto _ : state) {
    in->set_text(i++ % 2 ? "lang" : "langu");
    win.repaint();
  }
}
BENCHMARK(picker_search_keystroke)->Unit(benchmark::kMillisecond);

void append_delta_to_long_output(benchmark::State& state) {
  Window win;
  auto& ops = win.d.get<app::TranslateOps>();
  auto& s = app_test::edit(ops);
  s.running = true;
  std::string text(100 * 1024, 'x');
  for (size_t at = 80; at < text.size(); at += 80) text[at] = '\n';
  s.output.set_text(std::move(text));
  win.repaint();
  for (auto _ : state) {
    app_test::edit(ops).output.apply(serve::chat::Token{" token"});
    win.repaint();
  }
}
BENCHMARK(append_delta_to_long_output)->Unit(benchmark::kMillisecond);

// The floor: a render of the translation page with nothing changed, and its paint.
void idle_render(benchmark::State& state) {
  Window win;
  for (auto _ : state) {
    win.d.notify();
    win.repaint();
  }
}
BENCHMARK(idle_render)->Unit(benchmark::kMillisecond);

}  // namespace
