// Linked into the quit probe beside the client's own main(): the real start-up, window and tray,
// plus this hook, which waits for the first drawn frame (and, when QUIT_PROBE_AFTER_CALL is set,
// for that text in the engine double's log) and then does what QUIT_PROBE_ACTION says:
//   ctrl-q    presses Ctrl+Q on the main window;
//   quit-all  triggers the window's quit-all action.
// It says what it did on standard error, for the test that runs the probe.
#include <QAction>
#include <QCoreApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "app/shell.h"

namespace {

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool call_seen() {
  const std::string needle = env_text("QUIT_PROBE_AFTER_CALL");
  if (needle.empty()) return true;
  std::ifstream in(env_text("ORVALIS_DOUBLE_LOG"));
  const std::string log((std::istreambuf_iterator<char>(in)), {});
  return log.find(needle) != std::string::npos;
}

void act(QWidget& window) {
  const std::string action = env_text("QUIT_PROBE_ACTION");
  if (action == "ctrl-q") {
    window.activateWindow();
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
  } else if (action == "quit-all") {
    if (auto* all = window.findChild<QAction*>("vestral::QuitAll")) all->trigger();
  }
  std::fprintf(stderr, "quit-probe: did %s\n", action.c_str());
  std::fflush(stderr);
}

void start_watching() {
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(50);
  QObject::connect(timer, &QTimer::timeout, [timer] {
    QWidget* window = vestral_desktop::app::shell::MAIN_WINDOW.data();
    if (!window || !vestral_desktop::startup_fail::SETTLED.load() || !call_seen()) return;
    timer->stop();
    act(*window);
  });
  timer->start();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start_watching)
