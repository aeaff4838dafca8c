// The real client process, offscreen, against the engine double beside it: it draws its first
// frame, logs the time it took, runs the start-up engine commands and stays up until ended.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/process.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads `fd` until `needle` appears or `limit` passes; returns everything read.
std::string read_until(int fd, const std::string& needle, std::chrono::milliseconds limit) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (got.find(needle) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got;
}

TEST(ClientProcess, StartsOffscreenDrawsAndRunsTheStartUpCommands) {
  char tmpl[] = "/tmp/orvalis-client-XXXXXX";
  const fs::path home = mkdtemp(tmpl);
  const fs::path log = home / "double.log";
  dessaro_core::process::Command client(std::string(test_paths::BIN_DIR) + "/orvalis-desktop");
  client.env("HOME", home.string())
      .env("QT_QPA_PLATFORM", "offscreen")
      .env("SPDLOG_LEVEL", "debug")
      .env("NO_COLOR", "1")
      .env("ORVALIS_DOUBLE_LOG", log.string())
      .env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string())
      .stdin_mode(dessaro_core::process::Stdio::Null)
      .stdout_mode(dessaro_core::process::Stdio::Null)
      .stderr_mode(dessaro_core::process::Stdio::Piped);
  auto child = dessaro_core::process::spawn(client);
  ASSERT_TRUE(child) << child.error().message();
  const std::string err = read_until(child->stderr_pipe().get(), "first frame drawn after", 20s);
  EXPECT_NE(err.find("first frame drawn after"), std::string::npos) << err;

  // The engine tool beside the client answered the start-up reads.
  std::string calls;
  for (int i = 0; i < 300 && calls.find("--json\",\"abilities") == std::string::npos; ++i) {
    std::this_thread::sleep_for(100ms);
    std::ifstream in(log);
    calls.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(calls.find("\"list\",\"--json\""), std::string::npos) << calls;
  EXPECT_NE(calls.find("\"--json\",\"abilities\""), std::string::npos) << calls;
  EXPECT_NE(calls.find("\"config\",\"show\",\"--json\""), std::string::npos) << calls;

  auto still = child->try_wait();
  ASSERT_TRUE(still);
  EXPECT_FALSE(still->has_value()) << "the client keeps running with its window";
  child->kill();
  (void)child->wait();
  std::error_code ec;
  fs::remove_all(home, ec);
}

// The libraries the client opens on first use: SQLite (the history store), simdjson (the catalog
// and the events files) and the Markdown library (answers' citations). Linked, each was mapped and
// bound by the loader before the first frame of every start.
TEST(ClientProcess, OpensItsFirstUseLibrariesOnlyWhenUsed) {
  dessaro_core::process::Command ldd("/usr/bin/ldd");
  ldd.arg(std::string(test_paths::BIN_DIR) + "/orvalis-desktop")
      .stdin_mode(dessaro_core::process::Stdio::Null);
  const auto out = dessaro_core::process::output(ldd);
  ASSERT_TRUE(out) << out.error().message();
  // Qt is listed, so an empty or failed listing cannot pass.
  ASSERT_NE(out->stdout_bytes.find("libQt6Widgets.so"), std::string::npos) << out->stdout_bytes;
  for (const char* library : {"libsqlite3.so", "libsimdjson.so", "libcmark-gfm.so",
                              "libcmark-gfm-extensions.so", "libcurl.so", "libcrypto.so"})
    EXPECT_EQ(out->stdout_bytes.find(library), std::string::npos)
        << library << " is mapped at every start:\n"
        << out->stdout_bytes;
}

// Nor does the client look for them before its first frame: the loader, asked whether one of
// them is loaded, searches its cache and opens the file even when it is told not to load it.
// The loader's own account of the files it looks for (LD_DEBUG) names each one it is asked for.
TEST(ClientProcess, LooksForNoFirstUseLibraryBeforeItsFirstFrame) {
  char tmpl[] = "/tmp/orvalis-first-use-XXXXXX";
  const fs::path home = mkdtemp(tmpl);
  dessaro_core::process::Command client(std::string(test_paths::BIN_DIR) + "/orvalis-desktop");
  client.env("HOME", home.string())
      .env("QT_QPA_PLATFORM", "offscreen")
      .env("SPDLOG_LEVEL", "debug")
      .env("NO_COLOR", "1")
      .env("LD_DEBUG", "files")
      .env("ORVALIS_DOUBLE_LOG", (home / "double.log").string())
      .env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string())
      .stdin_mode(dessaro_core::process::Stdio::Null)
      .stdout_mode(dessaro_core::process::Stdio::Null)
      .stderr_mode(dessaro_core::process::Stdio::Piped);
  auto child = dessaro_core::process::spawn(client);
  ASSERT_TRUE(child) << child.error().message();
  const std::string err = read_until(child->stderr_pipe().get(), "first frame drawn after", 20s);
  const size_t frame = err.find("first frame drawn after");
  EXPECT_NE(frame, std::string::npos) << err;
  const std::string before = err.substr(0, frame);
  // The loader's account is there, so a client that printed none cannot pass.
  EXPECT_NE(before.find("file=libQt6Widgets.so"), std::string::npos) << before;
  for (const char* library : {"libsqlite3.so", "libsimdjson.so", "libcmark-gfm.so",
                              "libcmark-gfm-extensions.so", "libcurl.so", "libcrypto.so"})
    EXPECT_EQ(before.find(std::string("file=") + library), std::string::npos)
        << library << " is looked for before the first frame";
  child->kill();
  (void)child->wait();
  std::error_code ec;
  fs::remove_all(home, ec);
}

}  // namespace
