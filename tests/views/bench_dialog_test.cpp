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
#include <QTest>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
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
#include "free_port.h"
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

}  // namespace

}  // namespace bench_dialog_test
