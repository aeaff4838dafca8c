// The engine double's invocation log as the view tests read it: one entry per call, its argv
// joined by spaces. The view tests' main points ORVALIS_DOUBLE_LOG at $HOME/double.log.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace views_test {

inline std::vector<std::string> double_calls() {
  std::vector<std::string> out;
  std::ifstream in(std::string(std::getenv("HOME")) + "/double.log");
  for (std::string line; std::getline(in, line);) {
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("argv")) continue;
    std::string joined;
    for (const auto& a : j["argv"]) joined += (joined.empty() ? "" : " ") + a.get<std::string>();
    out.push_back(joined);
  }
  return out;
}

inline bool double_called(const std::string& argv) {
  const auto c = double_calls();
  return std::find(c.begin(), c.end(), argv) != c.end();
}

// The pids of this process's living children whose command line holds `needle` (an engine command
// a test stalled and now ends, or waits to see start).
inline std::vector<pid_t> own_children(const std::string& needle) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent != ::getpid() || state == 'Z') continue;
    std::ifstream cmd(entry.path() / "cmdline");
    std::string args((std::istreambuf_iterator<char>(cmd)), {});
    std::replace(args.begin(), args.end(), '\0', ' ');
    if (args.find(needle) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

}  // namespace views_test
