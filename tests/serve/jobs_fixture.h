// The engine double fixture plus a private temporary directory (TMPDIR below the test's HOME), so
// job logs land in a private folder of their own, and helpers to wait for jobs and read files.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "engine_double_fixture.h"
#include "support/private_temp.h"
#include "support/process.h"

class JobsTest : public EngineDoubleTest {
 protected:
  void SetUp() override {
    EngineDoubleTest::SetUp();
    old_tmpdir_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    std::filesystem::create_directories(home_.path() / "tmp");
    ::setenv("TMPDIR", (home_.path() / "tmp").c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    }
    EngineDoubleTest::TearDown();
  }

  std::filesystem::path private_dir() const { return dessaro_core::private_temp::dir().value(); }

  // Names of the files in the private folder, sorted.
  std::vector<std::string> private_files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(private_dir()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The job's script: lines as ORVALIS_DOUBLE_JOB_SCRIPT takes them.
  void script(const std::string& text) {
    ::setenv("ORVALIS_DOUBLE_JOB_SCRIPT", home_.write("script.txt", text).c_str(), 1);
  }

  // A tool missing from every place the lookup tries.
  void hide_tool() { ::setenv("PATH", (home_.path() / "empty-bin").c_str(), 1); }

  static int exit_code(dessaro_core::process::Child& child) {
    auto status = child.wait();
    return status && status->code ? *status->code : -1;
  }

  static unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }

  static std::string read(const std::filesystem::path& p) { return TempHome::read(p); }

  std::string pid_text() const { return std::to_string(::getpid()); }

  std::string old_tmpdir_;
};
