// The engine double's invocation log as the view tests read it: one entry per call, its argv
// joined by spaces. The view tests' main points ORVALIS_DOUBLE_LOG at $HOME/double.log.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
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

}  // namespace views_test
