// One QApplication for the view tests, with the embedded fonts, a private HOME and the engine
// double first on PATH.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>

#include "app/core/background.h"
#include "app/shell/quit.h"
#include "free_port.h"
#include "test_paths.h"
#include "ui/closed_doc.h"
#include "ui/theme.h"

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/orvalis-views-test-XXXXXX";
  const std::filesystem::path home = mkdtemp(tmpl);
  setenv("HOME", home.c_str(), 1);
  const std::string path =
      std::string(test_paths::BIN_DIR) + ":" + (getenv("PATH") ? getenv("PATH") : "");
  setenv("PATH", path.c_str(), 1);
  setenv("ORVALIS_DOUBLE_LOG", (home / "double.log").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The engine server a test starts listens on a port of its own.
  test_port::configure_own_port(home);
  QApplication app(argc, argv);
  vestral_desktop::ui::closed_doc::install();
  vestral_desktop::theme::load_bundled_fonts();
  vestral_desktop::theme::LIGHT = true;
  vestral_desktop::theme::inject(app);
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  // Engine commands a test started may still run on the pool: stop them and drop their results
  // before the application object and the statics they reach go away.
  vestral_desktop::app::quit::settle_background_work(std::chrono::seconds(10));
  vestral_desktop::app::close_posting();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}
