// The speed test dialog in the window, offscreen: its states by element id, the clicks that reach
// the operations, a run from start to copied that leaves no run files, and a PNG of each state in
// both themes and languages.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "app/bench/ops.h"
#include "app/core/desktop.h"
#include "app/core/open_url.h"
#include "app/cuda/ops.h"
#include "app/engine/ops.h"
#include "app/finetune/ops.h"
#include "app/integrations/ops.h"
#include "app/logs/ops.h"
#include "app/settings/ops.h"
#include "double_log.h"
#include "fit_probe.h"
#include "free_port.h"
#include "scroll_sweep.h"
#include "serve/endpoint.h"
#include "serve/runners.h"
#include "state_access.h"
#include "support/private_temp.h"
#include "test_paths.h"
#include "tools_window.h"
#include "ui/fit_text.h"
#include "ui/theme.h"
#include "views/cuda/cuda_card.h"
#include "views/frame.h"
#include "window_driver.h"

namespace bench_dialog_test {

namespace {

using namespace vestral_desktop;
using views_test::Tools;

TEST_F(Tools, BenchDialogStatesAndButtons) {
  auto& bench = d.get<app::BenchOps>();
  // A tuned model is named as everywhere else, by its own name rather than its id.
  app_test::edit(d.get<app::FinetuneOps>()).ft_models = {{"m1", "My tuned model", "base", "chat"}};
  bench.open("m1");
  flush();
  ASSERT_TRUE(shown("modal-bench"));
  EXPECT_EQ(find<fit_text::FitText>("bench-model")->text(), "My tuned model");
  // The dialog's parts stand 1 rem apart.
  EXPECT_EQ(find("bench-hint")->geometry().top() - find("bench-model")->geometry().bottom() - 1,
            16);
  EXPECT_TRUE(shown("bench-start"));
  EXPECT_FALSE(shown("bench-copy"));
  gallery(&w, "bench-idle");

  app_test::edit(bench).running = true;
  flush();
  EXPECT_TRUE(shown("bench-stop"));
  EXPECT_FALSE(shown("bench-start"));
  gallery(&w, "bench-running");

  {
    auto& s = app_test::edit(bench);
    s.running = false;
    serve::bench::BenchView v;
    v.task = "chat";
    v.load_s = 1.234;
    v.ttft_ms = 812.4;
    v.decode_tok_per_s = 31.25;
    v.peak_gb = 0.05;
    v.record_id = "r1";
    s.result = v;
    s.action_error = app::Said::plain("record r1 is gone");
    s.export_path = "/home/u/orvalis-bench-r1.md";
  }
  flush();
  EXPECT_TRUE(shown("bench-copy"));
  EXPECT_TRUE(shown("bench-export"));
  EXPECT_TRUE(shown("bench-err"));
  EXPECT_TRUE(shown("bench-path"));
  auto* row1 = find<QLabel>("bench-value-1");
  ASSERT_NE(row1, nullptr);
  EXPECT_EQ(row1->text(), "812 ms");
  EXPECT_EQ(find<QLabel>("bench-value-3")->text(), "51 MB");
  gallery(&w, "bench-result");
  click("dismiss-export-bench-err");
  EXPECT_FALSE(bench.state().action_error);

  app_test::edit(bench).failure = app::Said::of_key("bench.failed_engine");
  flush();
  EXPECT_TRUE(shown("bench-failure"));
  EXPECT_FALSE(shown("bench-copy"));
  gallery(&w, "bench-failure");
  click("bench-close");
  EXPECT_FALSE(shown("modal-bench"));
}

// The dimmed layer behind the dialog is "bench-scrim": a click on it, beside the card, leaves a
// running test open and closes the dialog once the test is over. A huge decode figure is written
// out in full.
TEST_F(Tools, TheBenchScrimClosesTheDialogOnlyWhenNoTestRuns) {
  auto& bench = d.get<app::BenchOps>();
  bench.open("m1");
  {
    auto& s = app_test::edit(bench);
    s.running = true;
    serve::bench::BenchView v;
    v.task = "chat";
    v.decode_tok_per_s = 1e21;
    s.result = v;
  }
  flush();
  ASSERT_TRUE(shown("bench-scrim"));
  const auto click_beside_card = [&] {
    const QPoint at(12, w.height() / 2);
    QWidget* top = w.childAt(at);
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(find("bench-scrim")->isAncestorOf(top)) << "the layer lies over the page";
    EXPECT_FALSE(find("modal-bench")->isAncestorOf(top)) << "the click falls beside the card";
    QTest::mouseClick(top, Qt::LeftButton, {}, top->mapFrom(&w, at));
    flush();
  };
  click_beside_card();
  EXPECT_TRUE(shown("modal-bench")) << "a running test keeps its dialog";

  app_test::edit(bench).running = false;
  flush();
  auto* decode = find<QLabel>("bench-value-2");
  ASSERT_NE(decode, nullptr);
  EXPECT_EQ(decode->text(), "1000000000000000000000 tok/s");
  click_beside_card();
  EXPECT_FALSE(shown("modal-bench"));
  EXPECT_FALSE(shown("bench-scrim"));
  EXPECT_FALSE(bench.state().model);
}

TEST_F(Tools, SpeedTestFromStartToCopiedLeavesNoRunFiles) {
  auto& bench = d.get<app::BenchOps>();
  bench.set_poll_interval_ms(50);
  bench.open("m1");
  flush();
  click("bench-start");
  ASSERT_TRUE(wait([&] { return bench.state().result.has_value() && !bench.state().running; }));
  EXPECT_TRUE(called("--json bench m1"));
  EXPECT_TRUE(shown("bench-copy"));
  auto* load = find<QLabel>("bench-value-0");
  ASSERT_NE(load, nullptr);
  EXPECT_TRUE(load->isVisible());
  click("bench-copy");
  ASSERT_TRUE(wait([&] {
    return find<QAbstractButton>("bench-copy")->text() == "Copied" ||
           find<QAbstractButton>("bench-copy")->text() == "已复制";
  }));
  EXPECT_TRUE(called("--json bench export r-m1"));
  EXPECT_FALSE(QGuiApplication::clipboard()->text().isEmpty());
  // Only this process's runs: other test processes share the private temp folder.
  const std::string ours = "orvalis-bench-" + std::to_string(::getpid()) + "-";
  int left = 0;
  for (const auto& e :
       std::filesystem::directory_iterator(dessaro_core::private_temp::dir().value()))
    if (e.path().filename().string().starts_with(ours)) ++left;
  EXPECT_EQ(left, 0) << "the run's result and log files are gone";
  click("bench-close");
  EXPECT_FALSE(shown("modal-bench"));
  EXPECT_FALSE(d.get<app::LogsOps>().state().copied) << "closing ends the dialog's copy flash";
}

// Sets an engine double switch for one scope; the earlier value comes back after it.
class DoubleSwitch {
 public:
  DoubleSwitch(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~DoubleSwitch() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  DoubleSwitch(const DoubleSwitch&) = delete;
  DoubleSwitch& operator=(const DoubleSwitch&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The widest line of `label`'s text as it wraps it at its own width.
int widest_line(const QLabel* label) {
  QTextLayout layout(label->text(), label->font());
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal widest = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(label->contentsRect().width());
    widest = std::max(widest, line.naturalTextWidth());
  }
  layout.endLayout();
  return static_cast<int>(std::ceil(widest));
}

// The text of a label as a reader sees it: without the invisible places where it may break.
std::string seen_text(const QLabel* label) {
  return label->text().remove(QChar(0x200B)).toStdString();
}

// A reason as long as the engine writes them, in the dialog at the smallest window: every line
// keeps inside the card, and past the height the reason may take the wheel brings its end into
// sight. Both for a failed run and for a failed copy of a finished one.
TEST_F(Tools, ALongReasonStaysInsideTheCardAndItsEndCanBeRead) {
  auto& bench = d.get<app::BenchOps>();
  bench.set_poll_interval_ms(50);
  w.resize(800, 500);
  flush();
  const std::string path_end = ".gguf: No such file or directory";
  std::string path_reason = "failed to open /home/someone/.orvalis/models/";
  for (int i = 0; i < 12; ++i) path_reason += "verylongmodelfilename";
  path_reason += path_end;
  const std::string zh_end = "请换一个更小的模型再试一次。";
  std::string zh_reason = "模型加载失败：";
  for (int i = 0; i < 24; ++i) zh_reason += "显存不足，无法载入全部张量，";
  zh_reason += zh_end;
  struct Case {
    std::string reason;
    std::string end;
    bool copy;  // the run succeeds and its copy fails, else the run fails
    const char* text_id;
  };
  const Case cases[] = {
      {path_reason, path_end, false, "bench-failure"},
      {zh_reason, zh_end, false, "bench-failure"},
      {path_reason, path_end, true, "bench-err"},
      {zh_reason, zh_end, true, "bench-err"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text_id) + ": " + c.end);
    std::optional<DoubleSwitch> exit_code, reason, fail, stderr_text;
    if (c.copy) {
      fail.emplace("ORVALIS_DOUBLE_FAIL", "bench export");
      stderr_text.emplace("ORVALIS_DOUBLE_STDERR", c.reason);
    } else {
      exit_code.emplace("ORVALIS_DOUBLE_BENCH_EXIT", "1");
      reason.emplace("ORVALIS_DOUBLE_BENCH_ERROR", c.reason);
    }
    bench.open("m1");
    flush();
    drive.click_seen("bench-start");
    ASSERT_TRUE(wait([&] { return !bench.state().running; }));
    if (c.copy) {
      ASSERT_TRUE(bench.state().result.has_value());
      drive.click_seen("bench-copy");
      ASSERT_TRUE(wait([&] { return bench.state().action_error.has_value(); }));
    }
    ASSERT_TRUE(shown(c.text_id));
    QWidget* card = find("modal-bench");
    QLabel* label =
        c.copy ? find<QWidget>("bench-err")->findChild<QLabel*>() : find<QLabel>(c.text_id);
    ASSERT_NE(label, nullptr);
    EXPECT_NE(seen_text(label).find(c.end), std::string::npos) << seen_text(label);
    // Across: the text and every line of it within the card's 20 px padding.
    const QRect box(label->mapTo(card, QPoint()), label->size());
    EXPECT_LE(box.right(), card->width() - 20) << "the text runs past the card";
    EXPECT_LE(widest_line(label), label->contentsRect().width()) << "a line runs past its box";
    // Down: the label holds all its lines, and the end comes into sight under the wheel.
    EXPECT_GE(label->height() + 1, label->heightForWidth(label->width()))
        << "the lines past the box are cut off";
    for (QWidget* p = label->parentWidget(); p && p != card; p = p->parentWidget())
      if (auto* area = qobject_cast<QScrollArea*>(p)) {
        // As tall as the reason, up to its cap.
        const int cap = c.copy ? 120 : 160;
        EXPECT_EQ(area->height(), std::min(cap, area->widget()->heightForWidth(area->width())));
        EXPECT_TRUE(scroll_sweep::wheel_to(&w, area, true));
      }
    const QRect seen = label->visibleRegion().boundingRect();
    EXPECT_EQ(seen.bottom(), label->height() - 1) << "the end of the reason stays out of sight";
    fit_probe::check_fits(&w, c.text_id);
    click("bench-close");
  }
  w.resize(1280, 800);
  flush();
}

}  // namespace

}  // namespace bench_dialog_test
