#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QTest>
#include <QThread>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/core/background.h"
#include "app/core/guarded_application.h"
#include "app/shell/quit.h"
#include "app/stream/relay.h"
#include "app_env.h"
#include "free_port.h"
#include "serve/endpoint.h"
#include "serve/notice.h"
#include "serve/status.h"
#include "test_paths.h"
#include "texts/i18n.h"
#include "ui/closed_doc.h"
#include "ui/theme.h"

namespace app_test {

namespace {
std::filesystem::path g_home;
}

std::filesystem::path home() { return g_home; }
std::filesystem::path double_log() { return g_home / "double.log"; }

std::vector<std::string> double_calls() {
  std::vector<std::string> out;
  std::ifstream in(double_log());
  for (std::string line; std::getline(in, line);) {
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("argv")) continue;
    std::string joined;
    for (const auto& a : j["argv"]) joined += (joined.empty() ? "" : " ") + a.get<std::string>();
    out.push_back(joined);
  }
  return out;
}

void clear_double_log() { std::ofstream(double_log(), std::ios::trunc); }

bool wait_until(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  // The condition is asked once per round and its answer kept: asked again after it held, a
  // reading that flickers (a health probe under a short time limit) could turn a wait that
  // succeeded into a failure.
  for (;;) {
    if (done()) return true;
    if (t.elapsed() >= ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // processEvents returns at once when nothing is pending: with no background work to wait
    // for, yield the core rather than spin, since the engine double being waited on needs it.
    if (vestral_desktop::app::work_pool().activeThreadCount() > 0)
      vestral_desktop::app::work_pool().waitForDone(10);
    else
      QThread::msleep(2);
  }
}

bool wait_quiet(int ms) {
  return wait_quiet([] { return true; }, ms);
}

bool wait_quiet(const std::function<bool()>& idle, int ms) {
  int calm = 0;
  return wait_until(
      [&] {
        if (vestral_desktop::app::work_pool().activeThreadCount() > 0 ||
            vestral_desktop::app::stream::live_streams() > 0 || !idle())
          calm = 0;
        else
          ++calm;
        return calm >= 3;
      },
      ms);
}

void settle() {
  for (int i = 0; i < 5; ++i) {
    vestral_desktop::app::work_pool().waitForDone(2000);
    QCoreApplication::processEvents();
  }
}

namespace {

// Every case starts from the same ground, whatever ran before it in this process: nothing the
// last one started still runs in the background, no engine server it or the client it drove left
// listening (a later case would talk to it, with the switches of the case that started it),
// the engine's config.toml holds only the run's own port again (a case may empty it or leave
// values the client cannot read), no model terms count as agreed to, the language and theme are
// the run's own, and the double's log is empty.
class CaseIsolation : public ::testing::EmptyTestEventListener {
 public:
  explicit CaseIsolation(std::filesystem::path engine_config)
      : engine_config_(std::move(engine_config)), engine_config_text_(read(engine_config_)) {}

  void OnTestEnd(const ::testing::TestInfo&) override {
    wait_quiet();
    // Only a server of this run's own home is stopped: the double records it there. A server
    // another process left on the port a case fell back to (an emptied config.toml means the
    // default port) is not this run's to stop, and would never go.
    if (const int pid = served_pid(); pid > 0) {
      serve::status::stop();
      wait_until([pid] { return ::kill(pid, 0) != 0; }, 10000);
    }
    if (read(engine_config_) != engine_config_text_) {
      std::filesystem::create_directories(engine_config_.parent_path());
      std::ofstream(engine_config_, std::ios::trunc) << engine_config_text_;
    }
    notice::reset_for_tests();
    i18n::EN = en_;
    vestral_desktop::theme::LIGHT = light_;
    clear_double_log();
  }

 private:
  // The pid of the double's server of this run's home while it lives, else 0.
  static int served_pid() {
    const auto doc =
        nlohmann::json::parse(read(g_home / ".orvalis" / "double-serve.json"), nullptr, false);
    const int pid = doc.is_object() ? doc.value("pid", 0) : 0;
    return pid > 0 && ::kill(pid, 0) == 0 ? pid : 0;
  }

  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  const std::filesystem::path engine_config_;
  const std::string engine_config_text_;
  const bool en_ = i18n::EN.load();
  const bool light_ = vestral_desktop::theme::LIGHT.load();
};

}  // namespace

}  // namespace app_test

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/orvalis-app-test-XXXXXX";
  app_test::g_home = mkdtemp(tmpl);
  setenv("HOME", app_test::g_home.c_str(), 1);
  const std::string path =
      std::string(test_paths::BIN_DIR) + ":" + (getenv("PATH") ? getenv("PATH") : "");
  setenv("PATH", path.c_str(), 1);
  setenv("ORVALIS_DOUBLE_LOG", app_test::double_log().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The engine server the tests start listens on a port of their own.
  test_port::configure_own_port(app_test::g_home);
  vestral_desktop::app::GuardedApplication app(argc, argv);
  vestral_desktop::ui::closed_doc::install();
  vestral_desktop::theme::LIGHT = true;
  vestral_desktop::theme::inject(app);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(
      new app_test::CaseIsolation(test_port::engine_config(app_test::g_home)));
  const int rc = RUN_ALL_TESTS();
  // Engine commands a test started may still run on the pool: stop them and drop their results
  // before the application object and the statics they reach go away.
  vestral_desktop::app::quit::settle_background_work(std::chrono::seconds(10));
  vestral_desktop::app::close_posting();
  // A server started by the engine tests (detached, as the client starts it) ends with the run.
  serve::status::stop();
  std::error_code ec;
  std::filesystem::remove_all(app_test::g_home, ec);
  return rc;
}
