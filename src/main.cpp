// The client's entry: terminal-command forwarding, log, data root, panic hook, the legacy
// clean-up, the short sweep thread, the preflight, then the application (fonts, preferences, theme
// and language, quit keys), the main window with the Desktop state, its initial refreshes once the
// first frame is drawn, the first-frame watchdog and the tray; after a quit, the engine commands
// still running are killed and the background tasks given a short while. Exit status 0 after a
// quit, 1 when start-up fails (no display to show the window on among its reasons).
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <QApplication>
#include <QScreen>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/core/guarded_application.h"
#include "app/settings/toolkit.h"
#include "app/shell/quit.h"
#include "app/shell/shell.h"
#include "app/shell/tray_host.h"
#include "app/tts/sweep.h"
#include "app/window_size/rules.h"
#include "common/log.h"
#include "common/profile.h"
#include "common/tied_child.h"
#include "data/settings.h"
#include "prefs/config.h"
#include "serve/cli_install.h"
#include "support/fd_io.h"
#include "support/guarded_thread.h"
#include "support/memory.h"
#include "support/panic.h"
#include "support/safe_fail.h"
#include "texts/i18n.h"
#include "tray/actions.h"
#include "tray/poll.h"
#include "tray/reopen.h"
#include "ui/access.h"
#include "ui/appearance.h"
#include "ui/closed_doc.h"
#include "ui/theme.h"
#include "views/frame.h"
#include "views/quit_keys.h"

namespace {

using namespace vestral_desktop;

// A short housekeeping thread nobody waits for.
void spawn_detached(void (*work)()) {
  try {
    // What a housekeeping step throws is logged and ends the step alone.
    dessaro_core::guarded::start(work, dessaro_core::guarded::LOGGED_ONLY).detach();
  } catch (const std::system_error&) {
    kelvarn_common::log::logger("vestral_desktop::startup")->critical("failed to spawn thread");
    std::abort();
  }
}

app::window_rule::Sizes window_sizes(const config::DesktopPrefs& prefs) {
  std::optional<app::window_rule::Size> display;
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QSize s = screen->size();
    display = app::window_rule::Size{float(s.width()), float(s.height())};
  }
  return app::window_rule::compute(display, prefs.window_size);
}

// Qt ends the process with a fatal message when no platform plugin can start, as for a client
// started with no display; taken for a crash, that left a panic report and status 134. While the
// application object is made, that message becomes a plain statement of what is missing and what
// to do, the start-up note, and status 1. Other messages go on to Qt's handling.
const std::filesystem::path* START_ROOT = nullptr;
QtMessageHandler QT_HANDLER = nullptr;

void on_start_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg && text.contains("no Qt platform plugin could be initialized")) {
    const std::string message =
        dessaro_safe::fail::no_display(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
    (void)dessaro_core::fd_io::write_all(STDERR_FILENO, message + "\n");
    if (START_ROOT) dessaro_safe::fail::report(*START_ROOT, message);
    // Threads of the start-up still run (the preferences read): no orderly exit.
    std::_Exit(1);
  }
  QT_HANDLER(type, context, text);
}

// How long the end of the program waits for background tasks once the engine commands are ended:
// a task held by something else (a slow HTTP read) must not keep a quit client alive.
constexpr std::chrono::milliseconds EXIT_WAIT{3000};

// The main window with its Desktop state, the quit keys and the tray, from the window's opening
// to the end of the event loop: the loop's status, or 1 when the window did not open.
int run_window(const config::Loaded& loaded, const std::filesystem::path& root,
               tray::reopen::Endpoint* reopen) {
  const config::DesktopPrefs& prefs = loaded.prefs;
  const app::window_rule::Sizes sizes = window_sizes(prefs);

  app::Desktop desktop(loaded);
  views::MainWindow window(desktop);
  const std::string_view title = i18n::tr("brand.name");
  window.setWindowTitle(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
  window.setMinimumSize(int(sizes.minimum.w), int(sizes.minimum.h));
  window.resize(int(sizes.size.w), int(sizes.size.h));
  if (QScreen* screen = QGuiApplication::primaryScreen())
    window.move(screen->availableGeometry().center() - window.rect().center());

  // The tray's view of the client exists before the window opens so the quit keys can use it.
  app::TrayHost host(desktop, &window);
  app::quit::set_window_release([&window] { window.allow_close(); });
  // Started again for this profile, the client shows this window (unless it is quitting).
  if (reopen)
    reopen->set_handler([&host] {
      if (tray::QUITTING.load()) return false;
      tray::show_main(host);
      return true;
    });
  // Ctrl+Q quits at once and leaves the engine running; the quit-all action stops it first.
  views::bind_quit_keys(window, &app::quit::quit_application, [&host] { tray::quit_all(host); });

  // The window paints first, without its page. Once its first frame is out, the initial
  // refreshes start (their engine commands must not compete with the frame for the processor),
  // the tray comes up (a D-Bus exchange) and the page is built while the commands run. A close
  // hides the window only while a tray host shows the icon, and minimises it before that.
  std::optional<tray::Running> running;
  window.page_after_first_frame();
  desktop.render();
  window.after_first_frame([&] {
    desktop.run_initial_refreshes();
    const bool tray_up = running.emplace(tray::setup(host)).backend.has_value();
    dock::ALWAYS_MENU_BAR = tray_up && prefs.hide_dock_icon;
  });
  window.show();
  if (!window.windowHandle() || !window.isVisible()) {
    if (reopen) reopen->set_handler([] { return false; });
    dessaro_safe::fail::report(root, "主窗口开不了：window did not open");
    app::quit::set_window_release({});
    return 1;
  }

  dessaro_safe::fail::arm_watchdog(root, startup_fail::SETTLED);
  app::shell::MAIN_WINDOW = &window;

  const int status = QApplication::exec();
  if (reopen) reopen->set_handler([] { return false; });
  window.allow_close();
  app::quit::set_window_release({});
  if (running) running->loop.reset();
  app::close_posting();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  app::shell::PROCESS_START = std::chrono::steady_clock::now();
  dessaro_core::memory::limit_arenas();
  cli_install::forward_cli_if_requested(argc, argv);
  // A job that exits early must not take the client down through its standard input pipe.
  std::signal(SIGPIPE, SIG_IGN);
  kelvarn_common::log::init("desktop");
  const std::filesystem::path root = kelvarn_common::profile::root();
  dessaro_log::panic::install({root, "desktop-panic.log"});
  dessaro_core::guarded::set_sink([](std::string_view line) {
    try {
      spdlog::error("{}", line);
    } catch (...) {  // NOLINT(bugprone-empty-catch): the log itself failing ends nothing either
    }
  });
  // Nothing to clean on this platform: called in place, a thread of its own would cost its
  // start-up and its memory arena before the first frame for nothing.
  autostart::cleanup_legacy();
  spawn_detached(&app::tts::sweep_leftovers_at_startup);
  if (auto message = dessaro_safe::fail::preflight(1)) {
    dessaro_safe::fail::report(root, *message);
    return 1;
  }

  // The preferences are read from the profile's folder while the application object is made and
  // the fonts register; the engine tool is not asked, so nothing it does delays the first frame.
  auto prefs_read = std::async(std::launch::async, [] { return config::load_at_start(); });
  START_ROOT = &root;
  QT_HANDLER = qInstallMessageHandler(on_start_message);
  app::toolkit::choose_platform_theme();
  app::GuardedApplication application(argc, argv);
  qInstallMessageHandler(QT_HANDLER);
  // A client of this profile already runs: asked to show its window, it does, and this one ends
  // rather than open a second window and tray icon on the same engine.
  std::unique_ptr<tray::reopen::Endpoint> reopen;
  if (tray::reopen::Endpoint::claim(root, reopen) == tray::reopen::Endpoint::Start::ShownThere)
    return 0;
  // Before any label or tooltip holds text: what outside text names is never loaded.
  ui::closed_doc::install();
  application.setQuitOnLastWindowClosed(false);
  theme::load_bundled_fonts();
  const config::Loaded loaded = prefs_read.get();
  const config::DesktopPrefs& prefs = loaded.prefs;
  // Only the "system" preference asks the desktop: a bus round trip before the first frame.
  namespace choices = data::settings;
  const bool platform_light =
      prefs.theme != choices::Theme::System || theme::Appearance().is_light();
  theme::LIGHT = choices::shows_light(prefs.theme, platform_light);
  i18n::EN = prefs.lang == choices::Lang::En;
  app::toolkit::follow_language(i18n::EN);
  theme::inject(application);
  // Before any widget is asked for: screen readers hear the kit's controls with their roles.
  ui::access::install();

  const int status = run_window(loaded, root, reopen.get());
  // The tray's stops are engine commands too: ended by the settling, they return at once.
  const bool settled = app::quit::settle_background_work(EXIT_WAIT) &&
                       tray::background_pool().waitForDone(static_cast<int>(EXIT_WAIT.count()));
  if (!settled) {
    // The application object would wait for the pool without limit when it goes.
    kelvarn_common::log::logger("vestral_desktop::startup")
        ->warn("退出时仍有后台任务未结束，不再等待");
    spdlog::shutdown();
    std::_Exit(status);
  }
  return status;
}
