// HTTP routes of the double's local endpoint. Feature files register their paths with
// ORVALIS_DOUBLE_HTTP_ROUTE; the server runs them after the API key check and logs each request.
#pragma once

#include <httplib.h>

#include <functional>
#include <string>
#include <vector>

#include "double.h"

namespace engine_double {

struct HttpRoute {
  std::string method;   // "GET", "POST", "DELETE"
  std::string pattern;  // an httplib path pattern ("/v1/jobs/(.+)")
  std::function<void(const httplib::Request&, httplib::Response&)> handle;
  // Instead of `handle` for a POST that reads its body itself (the server would otherwise parse a
  // multipart body into parts and drop the bytes).
  std::function<void(const httplib::Request&, httplib::Response&, const httplib::ContentReader&)>
      handle_reader = nullptr;
};

std::vector<HttpRoute>& http_routes();

struct HttpRegistrar {
  explicit HttpRegistrar(HttpRoute route) { http_routes().push_back(std::move(route)); }
};

#define ORVALIS_DOUBLE_HTTP_ROUTE(...)                                                        \
  static ::engine_double::HttpRegistrar ORVALIS_DOUBLE_CONCAT(http_registrar_, __COUNTER__) { \
    __VA_ARGS__                                                                               \
  }

// The saved files of a finished music job (http_music.cpp): ORVALIS_DOUBLE_MUSIC_VERSIONS short
// WAVs.
std::vector<std::string> music_outputs(const nlohmann::json& record);

// The engine's error envelope: {"error": {"code": …, "message": …}} with the status.
void error_reply(httplib::Response& res, int status, const std::string& code,
                 const std::string& message);

}  // namespace engine_double
