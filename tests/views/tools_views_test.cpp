// The speed test dialog, the CUDA card and the integrations page in the window, offscreen: their
// states by element id, the clicks that reach the operations, and a PNG of each state in both
// themes and languages.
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
#include "ui/fit_text.h"
#include "ui/theme.h"
#include "views/cuda/cuda_card.h"
#include "views/frame.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;

// Drives a hidden-from-screen main window over a live Desktop and checks what reaches the views,
// the operations, the clipboard and the engine double's log. A test changes state either through
// an operation or by writing it with app_test::edit, then flushes so that background results,
// events, rendering and layout catch up before widgets are read. Controls are looked up by element
// id on every access. The window refers to the Desktop, so `d` is declared before `w`: it is built
// first and destroyed last. Theme, language, clipboard and environment settings outlive a single
// step, so the order of steps within a test matters.
struct Tools : ::testing::Test {
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  views::MainWindow w{d};

  void SetUp() override {
    w.resize(1280, 800);
    w.show();
    flush();
  }
  // Puts back the light look and Chinese, because gallery() leaves the dark theme and English
  // behind; the flush lets the views follow while the window still exists.
  void TearDown() override {
    d.get<app::SettingsOps>().set_theme("light");
    d.get<app::SettingsOps>().set_language("zh");
    flush();
  }
  // Works in rounds because handling one result can start further background work or post further
  // events. Rendering comes after them so that it sees the new state, and layouts settle last so
  // that sizes and positions can be read.
  void flush() {
    for (int i = 0; i < 3; ++i) {
      views_test::wait_pools(2000);
      QCoreApplication::processEvents();
    }
    d.render();
    QCoreApplication::processEvents();
    views_test::settle_layouts();
  }
  // Gives null both when no descendant has the id and when the one that has it is not a T, so a
  // wrong type looks like a missing widget.
  template <typename T = QWidget>
  T* find(const char* id) {
    return w.findChild<T*>(QString::fromLatin1(id));
  }
  // False for a missing widget as well as a hidden one, and also when a parent is hidden. A test
  // that needs the widget not to exist checks find() instead.
  bool shown(const char* id) {
    QWidget* x = find(id);
    return x && x->isVisible();
  }
  // The assertion leaves only this helper, not the calling test, which goes on after a missing id
  // with the failure recorded.
  void click(const char* id) {
    QWidget* x = find(id);
    ASSERT_NE(x, nullptr) << id;
    QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
    flush();
  }
  static std::vector<std::string> calls() { return views_test::double_calls(); }
  static bool called(const std::string& argv) { return views_test::double_called(argv); }
  // Polls `done` with a flush between checks. The deadline is looked at only between rounds, so a
  // slow flush can run past `ms`. The result is the condition read once more after the last flush,
  // so a change that lands right at the deadline still counts.
  bool wait(const std::function<bool()>& done, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end) {
      flush();
      QTest::qWait(20);
    }
    flush();  // the state may have changed in the last wait: let the views catch up
    return done();
  }
  // Saves `widget` in all four looks under `name`.
  void gallery(QWidget* widget, const std::string& name) {
    const auto out = std::filesystem::path(test_paths::OUTPUT_DIR) / "pages";
    std::filesystem::create_directories(out);
    // Light comes before dark and Chinese before English, so the name "bench-idle" gives
    // bench-idle-light-zh.png first and bench-idle-dark-en.png last.
    for (bool light : {true, false})
      for (bool en : {false, true}) {
        d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
        d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
        flush();
        const auto file =
            out / (name + (light ? "-light" : "-dark") + (en ? "-en" : "-zh") + ".png");
        EXPECT_TRUE(widget->grab().save(QString::fromStdString(file.string())));
      }
    // Callers rely on this: texts compared after a gallery are the English ones. The theme is not
    // put back, so it stays dark until TearDown.
    d.get<app::SettingsOps>().set_language("en");
    flush();
  }
};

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

  // The state is written directly, so the running look appears without a speed test being started.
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
    // Together with the readings above this gives the rows checked below: 812.4 is shown as "812
    // ms", and 0.05 GB times 1024 is 51.2, shown as "51 MB".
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
  // Dismissing the line clears the error in the operation's state, not just the widget.
  EXPECT_FALSE(bench.state().action_error);

  // The result set above is still in the state, so this also checks that a failure takes the place
  // of the result and its copy button.
  app_test::edit(bench).failure = app::Said::of_key("bench.failed_engine");
  flush();
  EXPECT_TRUE(shown("bench-failure"));
  EXPECT_FALSE(shown("bench-copy"));
  gallery(&w, "bench-failure");
  click("bench-close");
  EXPECT_FALSE(shown("modal-bench"));
}

TEST_F(Tools, IntegrationsPageMasksRevealsAndListsEndpoints) {
  d.navigate(nav::Page::Integrations);
  flush();
  ASSERT_TRUE(shown("page-integrations"));
  app_test::edit(d.get<app::SettingsOps>()).api_key_state.key = "sk-0123456789abcdef";
  flush();
  auto* key = find<fit_text::FitText>("apikey-text");
  ASSERT_NE(key, nullptr);
  // The first four and last four characters stay readable. The eleven between them become eight
  // dots, so the dots do not give the key's length.
  EXPECT_EQ(key->text(), QString::fromUtf8("sk-0••••••••cdef"));
  EXPECT_TRUE(shown("ak-restore"));
  EXPECT_FALSE(shown("ak-generate"));
  EXPECT_FALSE(shown("api-chat"));
  click("connect-apis-toggle");
  EXPECT_TRUE(shown("api-chat"));
  // Looks for the widgets themselves: these two endpoints must not exist at all, while api-chat
  // exists but is hidden until the section is opened.
  EXPECT_FALSE(find("api-image"));
  EXPECT_FALSE(find("api-music"));
  {
    // The longest endpoint label is wider than its column: it is shown whole on two lines.
    d.get<app::SettingsOps>().set_language("en");
    flush();
    auto* label = find<QLabel>("api-chat-label");
    ASSERT_NE(label, nullptr);
    EXPECT_GT(label->fontMetrics().horizontalAdvance(label->text()), label->width());
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    EXPECT_GE(label->height(), 2 * label->fontMetrics().lineSpacing());
  }
  gallery(&w, "integrations-masked");
  click("ak-reveal");
  // `key` was looked up before the reveal, so the page has to change the text of the same widget
  // rather than build a new one.
  EXPECT_EQ(key->text(), "sk-0123456789abcdef");
  gallery(&w, "integrations-revealed");

  std::vector<std::string> opened;
  app::set_browser_for_tests([&](const std::string& url) { opened.push_back(url); });
  EXPECT_EQ(find("connect-api-docs")->font().pixelSize(), 14) << "the docs link is 0.875 rem";
  click("connect-api-docs");
  // The hook holds a reference to the local `opened`, so it is removed before the assertions,
  // which could leave the test early.
  app::set_browser_for_tests({});
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(app::is_web_address(opened[0])) << opened[0];

  // With this port the OpenAI address ends in /v1 and the Anthropic one is the bare host and port,
  // as the two clipboard checks show.
  app_test::edit(d.get<app::EngineOps>()).port = 12345;
  flush();
  click("ep-openai");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "http://localhost:12345/v1");
  click("ep-anthropic");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "http://localhost:12345");
  EXPECT_EQ(find<QAbstractButton>("ep-anthropic")->text(), "Copied");
  EXPECT_EQ(find<QAbstractButton>("ep-openai")->text(), "Copy") << "only the last copy flashes";
  click("ep-apikey");
  // The copied state holds a single id, which is why a new copy turns the previous button back to
  // "Copy".
  ASSERT_TRUE(d.get<app::LogsOps>().state().copied);
  EXPECT_EQ(d.get<app::LogsOps>().state().copied->id, "ep-apikey");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "sk-0123456789abcdef");
  EXPECT_EQ(find<QAbstractButton>("ep-apikey")->text(), "Copied");
  EXPECT_EQ(find<QAbstractButton>("api-chat")->text(), "Copy");

  app_test::edit(d.get<app::SettingsOps>()).api_key_state.busy = true;
  flush();
  EXPECT_FALSE(shown("ak-restore"));
  EXPECT_TRUE(shown("ak-working"));
  app_test::edit(d.get<app::SettingsOps>()).api_key_state.busy = false;
  app_test::edit(d.get<app::SettingsOps>()).api_key_state.message = "connect.apikey.restart_failed";
  flush();
  EXPECT_TRUE(shown("apikey-msg-dismiss"));
  click("apikey-msg-dismiss");
  EXPECT_FALSE(d.get<app::SettingsOps>().state().api_key_state.message);
}

// The addresses name the server port set in config.toml as soon as the file is read, while the
// engine's status still does not answer.
TEST_F(Tools, IntegrationsAddressesUseTheConfiguredPortWhileStatusStalls) {
  const uint16_t port = test_port::configure_own_port(std::getenv("HOME"));
  // The window has already been built and flushed by now, so a port remembered from before the
  // file was written must be dropped.
  serve::forget_port_for_tests();
  // Must be in place before the refresh below, which starts the status read that is meant to hang.
  serve::engine::set_env_var("ORVALIS_DOUBLE_STALL", "serve status");
  d.navigate(nav::Page::Integrations);
  d.get<app::EngineOps>().refresh();
  // No waiting for the pools here: the status read does not end.
  const auto pump = [&] {
    QCoreApplication::processEvents();
    d.render();
    QCoreApplication::processEvents();
    views_test::settle_layouts();
  };
  const std::string want = "http://localhost:" + std::to_string(port) + "/v1";
  // An empty string stands for a label that is not there yet, so the loop below keeps pumping
  // instead of reading a null pointer.
  const auto address = [&] {
    auto* a = find<fit_text::FitText>("ep-openai-address");
    return a ? a->text().toStdString() : std::string();
  };
  // Until the address names the port or the status read gives up (its time limit).
  const auto answered = [&] { return d.get<app::EngineOps>().state().status.has_value(); };
  // At 20 ms a round this allows about 30 seconds. It also stops once a status arrives, since the
  // address would then no longer prove that the configured port was used.
  for (int i = 0; i < 1500 && address() != want && !answered(); ++i) {
    pump();
    QTest::qWait(20);
  }
  EXPECT_FALSE(answered()) << "the address waited for the status";
  EXPECT_EQ(address(), want);
  QWidget* copy = find("ep-openai");
  ASSERT_NE(copy, nullptr);
  // Sent directly rather than through click(), whose flush would wait for the pools while the
  // status read is still hanging.
  QTest::mouseClick(copy, Qt::LeftButton, {}, copy->rect().center());
  for (int i = 0; i < 100 && QGuiApplication::clipboard()->text().toStdString() != want; ++i) {
    pump();
    QTest::qWait(20);
  }
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), want);

  // The stall is lifted before the children are killed, so a status call started afterwards does
  // not hang as well. Killing them ends the pending read, and only then can flush() wait for the
  // pools.
  serve::engine::set_env_var("ORVALIS_DOUBLE_STALL", std::nullopt);
  for (const pid_t pid : views_test::own_children("serve status")) ::kill(pid, SIGKILL);
  flush();
}

TEST_F(Tools, CudaCardFollowsTheOffer) {
  views::CudaCard card(d);
  card.resize(640, 160);
  // The Desktop is given the address of a local object, so the card has to be removed again before
  // the test returns; TearDown still renders.
  d.add_view(&card);
  card.sync(d);
  EXPECT_TRUE(card.isHidden());
  d.get<app::CudaOps>().set_offer("cuda-12");
  card.sync(d);
  EXPECT_FALSE(card.isHidden());
  // An offer on the muted surface in an accent frame, its download a call-to-action.
  const QImage shot = card.grab().toImage();
  EXPECT_EQ(shot.pixelColor(card.width() / 2, 0).rgb(), theme::PRIMARY.pick().rgb());
  EXPECT_EQ(shot.pixelColor(card.width() / 2, 4).rgb(), theme::MUTED_FILL.pick().rgb());
  views_test::expect_room_around_label(card.findChild<QWidget*>("cuda-dl"), 16, 8);
  gallery(&card, "cuda-card");
  auto& s = app_test::edit(d.get<app::CudaOps>());
  s.downloading = true;
  s.progress = std::pair<std::string, std::string>{"42", "3.5"};
  card.sync(d);
  // The percentage and speed are strings placed in the text as they are. The English wording comes
  // from the gallery call above.
  EXPECT_EQ(card.findChild<QLabel*>("cuda-status")->text(), "Downloading 42% · 3.5 MB/s");
  gallery(&card, "cuda-card-downloading");
  d.remove_view(&card);
}

TEST_F(Tools, SpeedTestFromStartToCopiedLeavesNoRunFiles) {
  auto& bench = d.get<app::BenchOps>();
  // Polls often so that the end of the run is noticed quickly.
  bench.set_poll_interval_ms(50);
  bench.open("m1");
  flush();
  click("bench-start");
  // Waits for both conditions, so that the checks below do not start while the run is still
  // finishing.
  ASSERT_TRUE(wait([&] { return bench.state().result.has_value() && !bench.state().running; }));
  EXPECT_TRUE(called("--json bench m1"));
  EXPECT_TRUE(shown("bench-copy"));
  auto* load = find<QLabel>("bench-value-0");
  ASSERT_NE(load, nullptr);
  EXPECT_TRUE(load->isVisible());
  click("bench-copy");
  // Either language is accepted because this test does not set one before reading the button.
  ASSERT_TRUE(wait([&] {
    return find<QAbstractButton>("bench-copy")->text() == "Copied" ||
           find<QAbstractButton>("bench-copy")->text() == "已复制";
  }));
  EXPECT_TRUE(called("--json bench export r-m1"));
  EXPECT_FALSE(QGuiApplication::clipboard()->text().isEmpty());
  // Only this process's runs: other test processes share the private temp folder.
  const std::string ours = "orvalis-bench-" + std::to_string(::getpid()) + "-";
  int left = 0;
  // The dash that ends `ours` matters: without it, process 42 would also count the files of
  // process 421.
  for (const auto& e :
       std::filesystem::directory_iterator(dessaro_core::private_temp::dir().value()))
    if (e.path().filename().string().starts_with(ours)) ++left;
  EXPECT_EQ(left, 0) << "the run's result and log files are gone";
  click("bench-close");
  EXPECT_FALSE(shown("modal-bench"));
  EXPECT_FALSE(d.get<app::LogsOps>().state().copied) << "closing ends the dialog's copy flash";
}

TEST_F(Tools, EnginePageCudaCardDownloadsThenIsDismissed) {
  d.navigate(nav::Page::Engine);
  flush();
  auto& cuda = d.get<app::CudaOps>();
  cuda.set_poll_interval_ms(50);
  cuda.set_offer("cuda-12");
  flush();
  ASSERT_TRUE(shown("cuda-card"));
  // Set before the click that starts the job, to leave time for the 50 ms polling to catch the
  // progress before the download ends.
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", "400");
  click("cuda-dl");
  EXPECT_TRUE(cuda.state().downloading);
  ASSERT_TRUE(wait([&] { return cuda.state().progress.has_value(); }, 30000));
  // Looks only for the figures, so the check holds in both languages.
  EXPECT_NE(find<QLabel>("cuda-status")->text().indexOf("50"), -1)
      << find<QLabel>("cuda-status")->text().toStdString();
  EXPECT_NE(find<QLabel>("cuda-status")->text().indexOf("2.5"), -1);
  ASSERT_TRUE(wait([&] { return !cuda.state().downloading; }, 30000));
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", std::nullopt);
  EXPECT_TRUE(called("--json backends download cuda-12 -y"));
  // Offers the backend again so that there is a card to dismiss, whatever the finished download
  // left of the first offer.
  cuda.set_offer("cuda-12");
  flush();
  QWidget* close = find("cuda-close");
  ASSERT_TRUE(close && close->isVisible());
  // Sent without click() and its flush, so the next check sees the state right after the press,
  // before any background work is waited for. The command that records the dismissal is awaited
  // separately at the end.
  QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
  EXPECT_FALSE(cuda.state().offer) << "the card goes at once";
  d.render();
  EXPECT_FALSE(find("cuda-card")->isVisible());
  ASSERT_TRUE(wait([&] { return called("__dismiss-cuda-prompt"); }));
}

}  // namespace
