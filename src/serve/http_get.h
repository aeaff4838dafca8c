// Small blocking HTTP requests for the loopback endpoint: a GET within one overall limit, over a
// plain socket (loopback_get.h), and a request of any method with separate connect and read
// limits, over libcurl.
#pragma once

#include <chrono>
#include <expected>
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

struct RequestLimits {
  std::chrono::milliseconds connect{5000};
  // The longest stretch without data; the whole exchange has no limit of its own.
  std::chrono::milliseconds read{60000};
};

// `method` ("GET", "POST", "DELETE") on `url`; a POST sends `body` as JSON. Any status is a
// reply; a transport failure gives libcurl's description of it.
std::expected<Reply, std::string> request(const std::string& method, const std::string& url,
                                          const std::vector<std::string>& headers,
                                          const std::string& body, const RequestLimits& limits);

}  // namespace serve::http
