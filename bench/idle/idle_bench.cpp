// What the client costs while nobody touches it. Starts the real window, its Desktop state, the
// initial refreshes and the engine poll loop against the engine double (the double's engine server
// is started by the client's own autostart), waits until the engine is up and the start-up reads
// are over, then for each scene (a page on screen, the window hidden to the tray, the window
// minimised) counts over a fixed span: CPU time of the client process (all its threads, not the
// engine commands it runs), frames painted, and engine commands started.
//   orvalis-idle-bench [seconds per scene] [scene ...]   scenes: engine settings models chat
//   capabilities hidden minimised (default: all)
// Run it with QT_QPA_PLATFORM=offscreen, or under xvfb-run with xcb. Not run by the test suite.
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/core/desktop.h"
#include "app/engine/ops.h"
#include "app/shell/shell.h"
#include "app/shell/tray_host.h"
#include "free_port.h"
#include "nav/page.h"
#include "prefs/config.h"
#include "texts/i18n.h"
#include "tray/poll.h"
#include "ui/theme.h"
#include "views/frame.h"

namespace {

using namespace vestral_desktop;
namespace fs = std::filesystem;

// Counts frames (a window bringing its picture up to date) and widget paints within them.
class PaintCounter : public QObject {
 public:
  long frames = 0;
  long paints = 0;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    if (e->type() == QEvent::UpdateRequest && o->isWidgetType() &&
        static_cast<QWidget*>(o)->isWindow())
      ++frames;
    return QObject::eventFilter(o, e);
  }
};

double process_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

long lines_of(const fs::path& file) {
  std::ifstream in(file);
  long n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

long resident_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Runs the event loop until `done` holds or `limit_ms` passed; whether it held.
// The event loop for `ms`, sleeping while nothing happens, as the client's own loop does.
void spin_for(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

bool spin_until(const std::function<bool()>& done, int limit_ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit_ms) return false;
    spin_for(100);
  }
  return true;
}

struct Scene {
  const char* name;
  std::function<void(app::Desktop&, QWidget&)> enter;
};

const std::vector<Scene>& scenes() {
  auto page = [](nav::Page p) {
    return [p](app::Desktop& d, QWidget& w) {
      w.showNormal();
      d.navigate(p);
    };
  };
  static const std::vector<Scene> all{
      {"engine", page(nav::Page::Engine)},
      {"settings", page(nav::Page::Settings)},
      {"models", page(nav::Page::Models)},
      {"chat", page(nav::Page::Chat)},
      {"capabilities", page(nav::Page::Capabilities)},
      {"hidden", [](app::Desktop& d, QWidget& w) { app::shell::put_away(&w, &d, /*hide=*/true); }},
      {"minimised",
       [](app::Desktop& d, QWidget& w) {
         d.navigate(nav::Page::Engine);
         w.showNormal();
         QCoreApplication::processEvents();
         w.showMinimized();
       }},
  };
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  std::vector<std::string> wanted(argv + std::min(argc, 2), argv + argc);

  char home_template[] = "/tmp/orvalis-idle-XXXXXX";
  const char* home_dir = mkdtemp(home_template);
  if (!home_dir) return 1;
  const fs::path home = home_dir;
  const fs::path log = home / "commands.jsonl";
  setenv("HOME", home.c_str(), 1);
  setenv("ORVALIS_DOUBLE_LOG", log.c_str(), 1);
  // A port of its own: the server of a run just ended may still answer on the default port for a
  // moment, and a client that found it up would watch an engine that then goes away.
  test_port::configure_own_port(home);

  QApplication application(argc, argv);
  application.setQuitOnLastWindowClosed(false);
  theme::load_bundled_fonts();
  const config::Loaded loaded = config::load_detailed();
  i18n::EN = loaded.prefs.lang == data::settings::Lang::En;
  theme::inject(application);

  int status = 0;
  {
    app::Desktop desktop(loaded);
    views::MainWindow window(desktop);
    window.resize(1280, 820);
    app::TrayHost host(desktop, &window);
    window.show();
    desktop.run_initial_refreshes();
    tray::Running poll = tray::run_without_tray(host);

    const bool up =
        spin_until([&] { return desktop.get<app::EngineOps>().state().running; }, 60000);
    if (!up) {
      std::fprintf(stderr, "the engine did not come up\n");
      status = 1;
    } else {
      spin_for(4000);  // the start-up reads and their renders
      PaintCounter counter;
      application.installEventFilter(&counter);
      double load[3] = {0, 0, 0};
      std::printf("%-14s %10s %10s %10s %10s   (%d s each)\n", "scene", "CPU %", "frames/s",
                  "paints/s", "commands", seconds);
      for (const Scene& scene : scenes()) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), scene.name) == wanted.end())
          continue;
        scene.enter(desktop, window);
        spin_for(2000);  // the page's own first reads and renders
        const long paints0 = counter.paints;
        const long frames0 = counter.frames;
        const long commands0 = lines_of(log);
        const double cpu0 = process_cpu_s();
        spin_for(seconds * 1000);
        const double cpu = process_cpu_s() - cpu0;
        std::printf("%-14s %10.2f %10.2f %10.2f %10ld\n", scene.name, cpu / seconds * 100,
                    double(counter.frames - frames0) / seconds,
                    double(counter.paints - paints0) / seconds, lines_of(log) - commands0);
        std::fflush(stdout);
      }
      // Every page built once, as a user who looked at each of them leaves the client.
      if (wanted.empty()) {
        window.showNormal();
        for (const nav::PageRow& row : nav::pages()) {
          desktop.navigate(row.page);
          spin_for(300);
        }
        spin_for(2000);
        std::printf("resident memory after every page: %ld MiB\n", resident_kib() / 1024);
      }
      if (getloadavg(load, 3) == 3)
        std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    }
    poll.loop.reset();
  }
  std::error_code ignored;
  fs::remove_all(home, ignored);  // the double's engine server ends once its HOME is gone
  return status;
}
