// The fixtures of the tests of the settings page's operations (settings, locations, logs and
// update) against the engine double: a Desktop over an empty config.toml with the double's switches
// and log cleared, and for the update checks a loopback server with a manifest and a package.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QClipboard>
#include <atomic>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "app/core/desktop.h"
#include "app/engine/ops.h"
#include "app/locations/ops.h"
#include "app/logs/ops.h"
#include "app/settings/ops.h"
#include "app/update/adapter.h"
#include "app/update/ops.h"
#include "app/update/rules.h"
#include "app_env.h"
#include "free_port.h"
#include "prefs/config.h"
#include "serve/runners.h"
#include "serve/settings_calls.h"
#include "texts/i18n.h"
#include "ui/appearance.h"
#include "ui/theme.h"

namespace settings_fixture {

using namespace vestral_desktop;
using app::Desktop;
using app_test::edit;
namespace fs = std::filesystem;

inline config::Loaded fresh() {
  return config::Loaded{config::DesktopPrefs{}, config::Source::Absent};
}

inline fs::path config_toml() { return app_test::home() / ".orvalis/profiles/default/config.toml"; }

inline void write_config(const std::string& text) {
  fs::create_directories(config_toml().parent_path());
  std::ofstream(config_toml(), std::ios::trunc) << text;
}

inline bool called(const std::string& argv) {
  const auto calls = app_test::double_calls();
  return std::find(calls.begin(), calls.end(), argv) != calls.end();
}

// Captures standard error while it lives.
class StderrCapture {
 public:
  StderrCapture() : old_(std::cerr.rdbuf(buf_.rdbuf())) {}
  ~StderrCapture() { std::cerr.rdbuf(old_); }
  std::string text() const { return buf_.str(); }

 private:
  std::stringstream buf_;
  std::streambuf* old_;
};

struct SettingsOpsTest : ::testing::Test {
  std::unique_ptr<Desktop> d;
  void SetUp() override {
    write_config("");
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
    serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", std::nullopt);
    d = std::make_unique<Desktop>(fresh(), false);
    app_test::settle();
    app_test::clear_double_log();
  }
  void TearDown() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
    serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", std::nullopt);
  }
  app::SettingsOps& settings() { return d->get<app::SettingsOps>(); }
};

// A loopback server with a manifest and a package; the update checks point at it by code.
struct UpdateOpsTest : SettingsOpsTest {
  fs::path site = app_test::home() / "site";
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<int> requests{0};
  void SetUp() override {
    SettingsOpsTest::SetUp();
    fs::create_directories(site);
    server.set_mount_point("/", site.native());
    server.set_logger([this](const httplib::Request&, const httplib::Response&) { ++requests; });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    test_port::until_listening(server);
    d->get<app::UpdateOps>().source = dessaro_update::manifest::Source::from_walk(
        updater::product(), "http://127.0.0.1:" + std::to_string(port) + "/version.json");
    // The tests do not run as an AppImage, the one kind of copy that updates itself.
    edit(d->get<app::UpdateOps>()).way = app::UpdateWay::SelfUpdate;
  }
  void TearDown() override {
    server.stop();
    thread.join();
    SettingsOpsTest::TearDown();
  }
  void manifest(const std::string& body) { std::ofstream(site / "version.json") << body; }
};

}  // namespace settings_fixture
