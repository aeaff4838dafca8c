// A small blocking HTTP GET over libcurl for the loopback endpoint.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace serve::http {

struct Reply {
  long status = 0;
  std::string body;
};

// Nothing on a transport failure or when the whole exchange exceeds `limit`. `headers` are whole
// header lines ("Authorization: Bearer …").
std::optional<Reply> get(const std::string& url, std::chrono::milliseconds limit,
                         const std::vector<std::string>& headers = {});

}  // namespace serve::http
