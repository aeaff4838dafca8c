// The streamed translation route (/v1/translate, server-sent events). A reply is a script of whole
// lines sent as they are, so tests can bend the line format ("data:" without a space, "Data:",
// short lines, invalid UTF-8); switches make it fail with an error envelope, stall, pace its lines
// or drop the connection.
#include <chrono>
#include <fstream>
#include <thread>

#include "double.h"
#include "http_routes.h"

namespace engine_double::http_translate {

using nlohmann::json;

namespace {

std::optional<long> env_num(const char* name) {
  const auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  return std::atol(v->c_str());
}

void pause_ms(long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Two deltas, the end with timings, then the end marker.
std::vector<std::string> built_in_script() {
  return {
      "data: " + json{{"type", "delta"}, {"text", "Hello"}}.dump(),
      "data: " + json{{"type", "delta"}, {"text", " world"}}.dump(),
      "data: " + json{{"type", "done"},
                      {"model", "double-translate"},
                      {"truncated", false},
                      {"timings", {{"tok_per_s", 31.5}, {"ttft_ms", 80}, {"elapsed_ms", 400}}}}
                     .dump(),
      "data: [DONE]",
  };
}

// ORVALIS_DOUBLE_TRANSLATE_SCRIPT: one reply line per script line, sent verbatim; a line
// "!bad-utf8" sends a delta line whose text holds a byte that is not UTF-8.
std::vector<std::string> script() {
  const auto path = env("ORVALIS_DOUBLE_TRANSLATE_SCRIPT");
  if (!path) return built_in_script();
  std::ifstream in(*path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line == "!bad-utf8") line = "data: {\"type\":\"delta\",\"text\":\"\xff\xfe\"}";
    lines.push_back(line);
  }
  return lines;
}

void translate(const httplib::Request&, httplib::Response& res) {
  pause_ms(env_num("ORVALIS_DOUBLE_TRANSLATE_STALL_MS").value_or(0));
  if (const auto status = env_num("ORVALIS_DOUBLE_TRANSLATE_STATUS"); status && *status >= 400) {
    error_reply(res, static_cast<int>(*status),
                env("ORVALIS_DOUBLE_TRANSLATE_CODE").value_or("internal"),
                env("ORVALIS_DOUBLE_TRANSLATE_MESSAGE")
                    .value_or("the engine double refused the translation"));
    return;
  }
  const long pace = env_num("ORVALIS_DOUBLE_TRANSLATE_PACE_MS").value_or(0);
  const long drop_after = env_num("ORVALIS_DOUBLE_TRANSLATE_DROP_AFTER").value_or(-1);
  auto lines = std::make_shared<std::vector<std::string>>(script());
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider("text/event-stream", [=](size_t, httplib::DataSink& sink) {
    long sent = 0;
    for (const std::string& line : *lines) {
      if (drop_after >= 0 && sent >= drop_after) return false;  // connection cut, no end
      pause_ms(pace);
      const std::string out = line + "\n";
      if (!sink.write(out.data(), out.size())) return false;
      ++sent;
    }
    sink.done();
    return true;
  });
}

}  // namespace

ORVALIS_DOUBLE_HTTP_ROUTE(HttpRoute{"POST", "/v1/translate", translate});

}  // namespace engine_double::http_translate
