// One QApplication on a private X server for the pointer tests, with the embedded fonts, a private
// HOME and the engine double first on PATH. The server is started here (Xvfb picks a free display
// and writes its number to a pipe) and stopped at the end; without Xvfb the cases are skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/core/background.h"
#include "app/shell/quit.h"
#include "free_port.h"
#include "test_paths.h"
#include "ui/closed_doc.h"
#include "ui/theme.h"

namespace {

// Starts Xvfb on a display it picks; returns its process id, or -1 when it cannot run.
pid_t start_xvfb(std::string& display) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1400x1000x24", "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (number.find('\n') == std::string::npos && poll(&p, 1, 20000) == 1) {
    char buf[16];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  display = ":" + number.substr(0, number.find('\n'));
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
  pid_t xvfb = -1;
  std::string display;
  if (!listing) xvfb = start_xvfb(display);
  if (xvfb > 0) {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    // The cases skip themselves; the application still needs a platform.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("ORVALIS_POINTER_TESTS_SKIP", "1", 1);
  }
  unsetenv("WAYLAND_DISPLAY");
  char tmpl[] = "/tmp/orvalis-pointer-test-XXXXXX";
  const std::filesystem::path home = mkdtemp(tmpl);
  setenv("HOME", home.c_str(), 1);
  const std::string path =
      std::string(test_paths::BIN_DIR) + ":" + (getenv("PATH") ? getenv("PATH") : "");
  setenv("PATH", path.c_str(), 1);
  setenv("ORVALIS_DOUBLE_LOG", (home / "double.log").c_str(), 1);
  test_port::configure_own_port(home);
  int rc = 0;
  {
    QApplication app(argc, argv);
    vestral_desktop::ui::closed_doc::install();
    vestral_desktop::theme::load_bundled_fonts();
    vestral_desktop::theme::LIGHT = true;
    vestral_desktop::theme::inject(app);
    ::testing::InitGoogleTest(&argc, argv);
    rc = RUN_ALL_TESTS();
    vestral_desktop::app::quit::settle_background_work(std::chrono::seconds(10));
    vestral_desktop::app::close_posting();
  }
  if (xvfb > 0) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}
