// A private HOME with the engine double first on the search path and its invocation log, so tests
// run the real runners against the real double and read back what was run.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "../common/temp_home.h"
#include "free_port.h"
#include "test_paths.h"

class EngineDoubleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    switches_ = double_switches();
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (std::string(test_paths::BIN_DIR) + ":" + old_path_).c_str(), 1);
    ::setenv("ORVALIS_DOUBLE_LOG", log_path().c_str(), 1);
    ::setenv("KELVARN_PARENT_PID", "4242", 1);  // must never reach short commands
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("KELVARN_PARENT_PID");
    // Every switch of the double ends with the case that set it, whether listed anywhere or not:
    // one left behind (a stalled `list`, say) would change what every later case of the program
    // sees.
    for (const auto& [name, value] : double_switches())
      if (!switches_.contains(name)) ::unsetenv(name.c_str());
    for (const auto& [name, value] : switches_) ::setenv(name.c_str(), value.c_str(), 1);
  }

  std::filesystem::path log_path() const { return home_.path() / "double.log"; }

  // Every line the double appended, parsed.
  std::vector<nlohmann::json> invocations() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(log_path());
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  // argv of the command invocations only (HTTP lines left out).
  std::vector<std::vector<std::string>> argvs() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& j : invocations())
      if (j.contains("argv")) out.push_back(j["argv"].get<std::vector<std::string>>());
    return out;
  }

  // Points config.toml at a port nobody listens on yet.
  uint16_t configure_free_port() {
    const uint16_t port = free_port();
    home_.write(".orvalis/profiles/default/config.toml",
                "serve_port = " + std::to_string(port) + "\n");
    return port;
  }

  static uint16_t free_port() { return test_port::free_port(); }

  TempHome home_;
  std::string old_path_;

 private:
  // The engine double's variables (ORVALIS_DOUBLE_…) set in this process, with their values.
  static std::map<std::string, std::string> double_switches() {
    std::map<std::string, std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      if (!text.starts_with("ORVALIS_DOUBLE_")) continue;
      const auto eq = text.find('=');
      out.emplace(text.substr(0, eq), eq == text.npos ? "" : text.substr(eq + 1));
    }
    return out;
  }

  std::map<std::string, std::string> switches_;
};
