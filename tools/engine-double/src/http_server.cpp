// The double's local HTTP endpoint (`serve --port N`): the health route, the key check, the request
// log and the routes the http_*.cpp files register. Built into its own program, started by the
// command-line double (http_handoff.cpp), so only this program loads the HTTP and TLS libraries.
#include <httplib.h>
#include <signal.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "double.h"
#include "http_routes.h"
#include "reply_edit.h"
#include "serve_state.h"

namespace engine_double {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string trimmed(std::string s) {
  const auto not_space = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
  s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
  return s;
}

fs::path active_config() {
  std::string profile = trimmed(serve_state::read_text(data_root() / "active_profile"));
  if (profile.empty()) profile = "default";
  return data_root() / "profiles" / profile / "config.toml";
}

// The key requests must carry: the configured api_key when usable, else the install's fallback.
std::string accepted_key() {
  try {
    const auto table = toml::parse_file(active_config().string());
    if (auto key = table["api_key"].value<std::string>()) {
      const std::string k = trimmed(*key);
      const bool printable = !k.empty() && std::all_of(k.begin(), k.end(), [](unsigned char c) {
        return c >= 33 && c <= 126;
      });
      if (printable) return k;
    }
  } catch (const std::exception&) {
  }
  return ORVALIS_FALLBACK_API_KEY;
}

void record_http(const httplib::Request& req, bool authorized) {
  const auto log_path = env("ORVALIS_DOUBLE_LOG");
  if (!log_path) return;
  nlohmann::ordered_json line;
  // Parsed in member order, so the log shows a request body's keys as the client sent them.
  nlohmann::ordered_json body = nlohmann::ordered_json::parse(req.body, nullptr, false);
  if (body.is_discarded()) body = req.body;
  line["http"] = {
      {"method", req.method}, {"path", req.path}, {"authorization", authorized}, {"body", body}};
  const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  if (FILE* f = std::fopen(log_path->c_str(), "a")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

// ORVALIS_DOUBLE_REPLY_EDIT and ORVALIS_DOUBLE_REPLY_LOG on this side: each JSON body the server
// sends passes the rules whose match the request's "<METHOD> <path> <body>" contains, and is
// logged as sent. Both are read at every request, so rules given as `@file` change while the
// server runs. Streamed replies (chat, translation) pass unchanged.
void edit_reply(const httplib::Request& req, httplib::Response& res) {
  const auto rules_text = env("ORVALIS_DOUBLE_REPLY_EDIT");
  const auto log_path = env("ORVALIS_DOUBLE_REPLY_LOG");
  const bool edits = rules_text && !rules_text->empty();
  const bool logs = log_path && !log_path->empty();
  if ((!edits && !logs) || res.body.empty()) return;
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(res.body, nullptr, false);
  if (doc.is_discarded() || !(doc.is_object() || doc.is_array())) return;
  const std::string joined = req.method + " " + req.path + (req.body.empty() ? "" : " " + req.body);
  if (logs) {
    const std::string text =
        nlohmann::ordered_json{{"args", req.method + " " + req.path}, {"reply", doc}}.dump(
            -1, ' ', false, json::error_handler_t::replace) +
        "\n";
    if (FILE* f = std::fopen(log_path->c_str(), "a")) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
  }
  if (!edits) return;
  reply_edit::apply(reply_edit::parse_rules(*rules_text), joined, doc);
  res.body = doc.dump(-1, ' ', false, json::error_handler_t::replace);
  // The length was set before this handler runs.
  res.headers.erase("Content-Length");
  res.set_header("Content-Length", std::to_string(res.body.size()));
}

}  // namespace

int run_http_server(const Invocation& inv) {
  const int port = std::atoi(inv.value_of("--port").value_or("11520").c_str());
  httplib::Server server;
  const std::string key = accepted_key();

  // ORVALIS_DOUBLE_HEALTH_STATUS / ORVALIS_DOUBLE_HEALTH_BODY change the health reply.
  server.Get("/health", [](const httplib::Request& req, httplib::Response& res) {
    record_http(req, req.has_header("Authorization"));
    // ORVALIS_DOUBLE_HEALTH_DELAY_MS answers late (beyond a probe's limit, or never in practice).
    if (const auto delay = env("ORVALIS_DOUBLE_HEALTH_DELAY_MS"))
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay->c_str())));
    res.status = std::atoi(env("ORVALIS_DOUBLE_HEALTH_STATUS").value_or("200").c_str());
    res.set_content(env("ORVALIS_DOUBLE_HEALTH_BODY")
                        .value_or(json{{"service", "orvalis"}, {"status", "ok"}}.dump()),
                    "application/json");
  });
  // Every other request must carry the key; unknown paths get the engine's not-found envelope.
  const auto guarded = [key](const HttpRoute& route) {
    return [key, route](const httplib::Request& req, httplib::Response& res) {
      const bool has_header = req.has_header("Authorization");
      record_http(req, has_header);
      if (req.get_header_value("Authorization") != "Bearer " + key) {
        error_reply(res, 401, "unauthorized", "missing or wrong API key");
        return;
      }
      route.handle(req, res);
    };
  };
  const auto add = [&](const HttpRoute& route) {
    if (route.handle_reader) {
      server.Post(route.pattern, [key, route](const httplib::Request& req, httplib::Response& res,
                                              const httplib::ContentReader& reader) {
        record_http(req, req.has_header("Authorization"));
        if (req.get_header_value("Authorization") != "Bearer " + key) {
          error_reply(res, 401, "unauthorized", "missing or wrong API key");
          return;
        }
        route.handle_reader(req, res, reader);
      });
      return;
    }
    if (route.method == "GET") server.Get(route.pattern, guarded(route));
    if (route.method == "POST") server.Post(route.pattern, guarded(route));
    if (route.method == "DELETE") server.Delete(route.pattern, guarded(route));
    if (route.method == "PUT") server.Put(route.pattern, guarded(route));
  };
  for (const auto& route : http_routes()) add(route);
  const auto not_found = [](const httplib::Request&, httplib::Response& res) {
    error_reply(res, 404, "not_found", "no such endpoint in the engine double");
  };
  for (const char* method : {"GET", "POST", "DELETE", "PUT"}) add({method, ".*", not_found});
  server.set_post_routing_handler(edit_reply);

  // The library's default also sets SO_REUSEPORT, which lets a second server bind a port one
  // already listens on: the kernel then splits the connections between the two, so a test would
  // talk to a leftover server with other switches, and a stop would end only the one recorded.
  // A server refuses a port in use instead.
  server.set_socket_options([](socket_t sock) {
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (!server.bind_to_port("127.0.0.1", port)) {
    std::cerr << "Error: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  {
    std::error_code ec;
    fs::create_directories(data_root(), ec);
    std::ofstream(serve_state::state_file()) << json{{"pid", ::getpid()}, {"port", port}}.dump();
  }
  // SIGTERM ends the server cleanly through the stop command.
  static httplib::Server* live = &server;
  std::signal(SIGTERM, [](int) { live->stop(); });
  // A test removes its private HOME when it ends; a server it left running (the client starts one
  // at launch and leaves it up on quit) then ends too instead of holding the port for later tests.
  std::thread([home = home_dir()] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      std::error_code gone;
      if (!fs::exists(home, gone)) {
        live->stop();
        return;
      }
    }
  }).detach();
  server.listen_after_bind();
  std::error_code ec;
  if (const auto r = serve_state::running_server(); !r || r->pid == ::getpid())
    fs::remove(serve_state::state_file(), ec);
  return 0;
}

std::vector<HttpRoute>& http_routes() {
  static std::vector<HttpRoute> routes;
  return routes;
}

void error_reply(httplib::Response& res, int status, const std::string& code,
                 const std::string& message) {
  res.status = status;
  res.set_content(json{{"error", {{"code", code}, {"message", message}}}}.dump(),
                  "application/json");
}

}  // namespace engine_double
