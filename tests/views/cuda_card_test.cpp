// The CUDA card in the window, offscreen: it follows the engine's offer, and on the engine page it
// downloads and is then dismissed; a PNG of each state in both themes and languages.
#include "views/cuda/cuda_card.h"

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
#include "fit_probe.h"
#include "free_port.h"
#include "serve/endpoint.h"
#include "serve/runners.h"
#include "state_access.h"
#include "support/private_temp.h"
#include "test_paths.h"
#include "tools_window.h"
#include "ui/fit_text.h"
#include "ui/theme.h"
#include "views/frame.h"
#include "window_driver.h"

namespace cuda_card_test {

namespace {

using namespace vestral_desktop;
using views_test::Tools;

// The card here is a free-standing widget, not the window's own, so the test calls sync by hand
// after each change of state to bring the widget up to date.
TEST_F(Tools, CudaCardFollowsTheOffer) {
  views::CudaCard card(d);
  card.resize(640, 160);
  // The card lives on this test's stack while the desktop object belongs to the fixture and
  // outlives it, so this registration is paired with remove_view at the end.
  d.add_view(&card);
  card.sync(d);
  EXPECT_TRUE(card.isHidden());
  d.get<app::CudaOps>().set_offer("cuda-12");
  card.sync(d);
  EXPECT_FALSE(card.isHidden());
  // An offer on the muted surface in an accent frame, its download a call-to-action.
  const QImage shot = card.grab().toImage();
  // Both samples are taken in the middle column: row 0 falls on the frame itself, row 4 is already
  // past it and on the fill.
  EXPECT_EQ(shot.pixelColor(card.width() / 2, 0).rgb(), theme::PRIMARY.pick().rgb());
  EXPECT_EQ(shot.pixelColor(card.width() / 2, 4).rgb(), theme::MUTED_FILL.pick().rgb());
  views_test::expect_room_around_label(card.findChild<QWidget*>("cuda-dl"), 16, 8);
  gallery(&card, "cuda-card");
  // Writing the state directly shows a download without running a job. Progress is a pair of
  // strings, percent then speed, so "42" and "3.5" read as "Downloading 42% · 3.5 MB/s".
  auto& s = app_test::edit(d.get<app::CudaOps>());
  s.downloading = true;
  s.progress = std::pair<std::string, std::string>{"42", "3.5"};
  card.sync(d);
  EXPECT_EQ(card.findChild<QLabel*>("cuda-status")->text(), "Downloading 42% · 3.5 MB/s");
  gallery(&card, "cuda-card-downloading");
  d.remove_view(&card);
}

TEST_F(Tools, EnginePageCudaCardDownloadsThenIsDismissed) {
  d.navigate(nav::Page::Engine);
  flush();
  auto& cuda = d.get<app::CudaOps>();
  cuda.set_poll_interval_ms(50);
  cuda.set_offer("cuda-12");
  flush();
  ASSERT_TRUE(shown("cuda-card"));
  // The pace is set before the click that starts the job. With polls every 50 ms, a slowed job
  // leaves time to see progress before it ends.
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", "400");
  click("cuda-dl");
  EXPECT_TRUE(cuda.state().downloading);
  ASSERT_TRUE(wait([&] { return cuda.state().progress.has_value(); }, 30000));
  EXPECT_NE(find<QLabel>("cuda-status")->text().indexOf("50"), -1)
      << find<QLabel>("cuda-status")->text().toStdString();
  EXPECT_NE(find<QLabel>("cuda-status")->text().indexOf("2.5"), -1);
  ASSERT_TRUE(wait([&] { return !cuda.state().downloading; }, 30000));
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", std::nullopt);
  EXPECT_TRUE(called("--json backends download cuda-12 -y"));
  // Dismissal needs a card on show, so the offer is made again whatever the finished download left
  // behind.
  cuda.set_offer("cuda-12");
  flush();
  QWidget* close = find("cuda-close");
  ASSERT_TRUE(close && close->isVisible());
  QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
  // The offer must be gone when the click returns, so nothing is waited for here. The engine's
  // dismiss call is waited for at the end, since it may arrive later.
  EXPECT_FALSE(cuda.state().offer) << "the card goes at once";
  d.render();
  EXPECT_FALSE(find("cuda-card")->isVisible());
  ASSERT_TRUE(wait([&] { return called("__dismiss-cuda-prompt"); }));
}

// A download that fails with a long reason, a path or token of 300 characters without a space:
// the card's line wraps it inside the page at the smallest window, and the retry stays in sight.
TEST_F(Tools, ALongDownloadFailureWrapsInsideTheCard) {
  w.resize(800, 500);
  d.navigate(nav::Page::Engine);
  flush();
  auto& cuda = d.get<app::CudaOps>();
  cuda.set_offer("cuda-12");
  flush();
  ASSERT_TRUE(shown("cuda-card"));
  const std::string reason = "/var/cache/backends/" + std::string(300, 'z') + ".tar";
  const auto script = std::filesystem::path(std::getenv("HOME")) / "cuda-fails.txt";
  {
    // The reason holds only letters, slashes and dots, so it can go into the JSON without
    // escaping.
    const std::string error = R"({"code":"download_failed","message":")" + reason + R"("})";
    std::ofstream out(script);
    // Dropping the opening brace with substr(1) merges the error's keys into the event:
    // {"type":"error","code":"download_failed",...}. The last line nests the whole object under
    // "error" instead. The enclosing block closes the stream, so the script is fully written
    // before the click.
    out << R"({"type":"error",)" << error.substr(1) << "\n"
        << "!err Error: " << reason << "\n"
        << R"({"error":)" << error << "}\n";
  }
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_SCRIPT", script.string());
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_EXIT", "1");
  click("cuda-dl");
  ASSERT_TRUE(wait([&] { return !cuda.state().downloading && cuda.state().error; }, 30000));
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_SCRIPT", std::nullopt);
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_EXIT", std::nullopt);
  flush();
  auto* status = find<QLabel>("cuda-status");
  ASSERT_TRUE(status && status->isVisible());
  // Zero-width spaces give a line break points without showing, so they are stripped from this
  // copy of the text before it is compared with the unbroken reason.
  EXPECT_TRUE(status->text().remove(QChar(0x200B)).contains(QString::fromStdString(reason)))
      << status->text().toStdString();
  fit_probe::check_sizes(&w, "a long download failure");
  ASSERT_TRUE(shown("cuda-dl")) << "the retry";
}

}  // namespace

}  // namespace cuda_card_test
