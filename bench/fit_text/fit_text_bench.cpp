// Cost of cutting one line to a width with the real fonts: long Chinese and mixed texts at a few
// widths, against a single layout of the whole text. Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <cstdlib>

#include "ui/fit_text.h"
#include "ui/theme.h"

namespace ft = vestral_desktop::fit_text;

namespace {

// The sentence is 50 UTF-16 units long, so 20 repeats give 1000 units, which is the figure the
// "chars" counter reports for this text.
QString chinese() {
  return QString(
             u"本地模型正在加载，请稍候。下载完成后即可开始对话，所有内容都在这台电脑上处理，"
             u"不会上传到任何服务器。"_qs)
      .repeated(20);
}

// One visible character can span several UTF-16 units here: the joined family emoji takes 8 (three
// pairs and two joiners) and the flag takes 4, so "chars" exceeds what a reader would count.
QString mixed() {
  return QString(
             u"模型 qwen2.5-coder-32b-instruct-q4_k_m 已加载（11.2 GB），速度 48.6 tokens/s；"
             u"路径 /home/user/Models/很深的/文件夹 👩‍👩‍👧 🇨🇳 café résumé, "_qs)
      .repeated(12);
}

// Counts the layouts fit_end asks for.
struct Counting {
  ft::Measure inner = ft::font_measure(vestral_desktop::theme::ui_font(14));
  int64_t layouts = 0;
  // The returned function captures `this`, so it must not outlive the object, and a copy of the
  // object would not receive its counts.
  ft::Measure fn() {
    return [this](const QString& s) {
      ++layouts;
      return inner(s);
    };
  }
};

void fit(benchmark::State& state, const QString& text) {
  Counting m;
  const auto measure = m.fn();
  const double width = static_cast<double>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(ft::fit_end(text, measure, width));
  // The count runs over all iterations of this call, so it is divided back: 60 layouts in 10
  // iterations show as 6.
  state.counters["layouts_per_call"] =
      static_cast<double>(m.layouts) / static_cast<double>(state.iterations());
  state.counters["chars"] = static_cast<double>(text.size());
}

void BM_fit_end_chinese(benchmark::State& state) { fit(state, chinese()); }
void BM_fit_end_mixed(benchmark::State& state) { fit(state, mixed()); }
void BM_fit_end_short_fits(benchmark::State& state) { fit(state, u"已加载模型 11.2 GB"_qs); }

void BM_whole_layout_chinese(benchmark::State& state) {
  // Built before the loop so that only the layout itself is timed.
  const auto measure = ft::font_measure(vestral_desktop::theme::ui_font(14));
  const QString text = chinese();
  for (auto _ : state) benchmark::DoNotOptimize(measure(text).width);
}

BENCHMARK(BM_fit_end_chinese)->Arg(120)->Arg(400)->Arg(1200);
BENCHMARK(BM_fit_end_mixed)->Arg(120)->Arg(400)->Arg(1200);
BENCHMARK(BM_fit_end_short_fits)->Arg(400);
BENCHMARK(BM_whole_layout_chinese);

}  // namespace

int main(int argc, char** argv) {
  // The final 0 keeps a platform already set in the environment. This has to precede the
  // application object, which reads the variable when constructed.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  vestral_desktop::theme::load_bundled_fonts();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
