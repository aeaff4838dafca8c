// Linked into the quit probe beside the client's own main(): the real start-up, window and tray,
// plus this hook, which waits for the first drawn frame (and, when QUIT_PROBE_AFTER_CALL is set,
// for that text in the engine double's log) and then does what QUIT_PROBE_ACTION says:
//   ctrl-q    presses Ctrl+Q on the main window;
//   quit-all  triggers the window's quit-all action;
//   close     closes the main window as its close button does (with QUIT_PROBE_WAIT_TRAY_HOST
//             set, only once a tray host shows the client's tray icon).
// It says on standard error what it did and, on the next turn of the event loop (unless the client
// quit by then), how the window was left: hidden, minimised or shown.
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

#include "app/shell/shell.h"
#include "tray/poll.h"

namespace {

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool tray_host_awaited() {
  return env_text("QUIT_PROBE_WAIT_TRAY_HOST").empty() || tray::host_present();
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
  } else if (action == "close") {
    window.close();
  }
  std::fprintf(stderr, "quit-probe: did %s\n", action.c_str());
  std::fflush(stderr);
  // The quit-all action runs on the turn after the trigger.
  QTimer::singleShot(0, &window, [&window] {
    const char* left = !window.isVisible()    ? "hidden"
                       : window.isMinimized() ? "minimised"
                                              : "shown";
    std::fprintf(stderr, "quit-probe: window %s\n", left);
    std::fflush(stderr);
    // A window put away that comes back (the client was asked to show itself) says so once.
    if (window.isVisible() && !window.isMinimized()) return;
    auto* back = new QTimer(&window);
    back->setInterval(50);
    QObject::connect(back, &QTimer::timeout, &window, [&window, back] {
      if (!window.isVisible() || window.isMinimized()) return;
      back->stop();
      std::fprintf(stderr, "quit-probe: window shown again\n");
      std::fflush(stderr);
    });
    back->start();
  });
}

void start_watching() {
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(50);
  QObject::connect(timer, &QTimer::timeout, [timer] {
    QWidget* window = vestral_desktop::app::shell::MAIN_WINDOW.data();
    if (!window || !vestral_desktop::startup_fail::SETTLED.load() || !call_seen() ||
        !tray_host_awaited())
      return;
    timer->stop();
    act(*window);
  });
  timer->start();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start_watching)
