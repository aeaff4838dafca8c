// A small blocking HTTP GET over libcurl for the loopback endpoint.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace serve::http {

struct Reply {
  long status = 0;
  std::string body;
};

// Nothing on a transport failure or when the whole exchange exceeds `limit`.
std::optional<Reply> get(const std::string& url, std::chrono::milliseconds limit);

}  // namespace serve::http
