// The streamed chat route (/v1/chat/completions, server-sent events) and the abilities route
// (/v1/abilities) of the double's local endpoint. A reply is a script of chunks sent at a set
// token rate; switches make it fail, stall, drop the connection or bend the line format.
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "double.h"
#include "http_routes.h"

namespace engine_double::http_chat {

using nlohmann::json;

namespace {

std::optional<long> env_num(const char* name) {
  const auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  return std::atol(v->c_str());
}

bool env_on(const char* name) {
  const auto v = env(name);
  return v && !v->empty() && *v != "0";
}

void pause_ms(long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// One line of the body: a JSON chunk goes out as "data: …"; a raw line verbatim.
struct Line {
  std::string text;
  bool is_chunk = true;  // counts as one token for the rate and the drop switch
};

json delta_chunk(const char* key, const std::string& piece) {
  return {{"model", "double-chat"},
          {"choices",
           json::array({{{"index", 0}, {"delta", {{key, piece}}}, {"finish_reason", nullptr}}})}};
}

// Reasoning, then the answer word by word, then the finish reason and the timings.
std::vector<Line> built_in_script() {
  std::vector<Line> lines;
  lines.push_back({delta_chunk("reasoning_content", "Thinking it over.").dump()});
  for (const char* word : {"Hello", " from", " the", " engine", " double."})
    lines.push_back({delta_chunk("content", word).dump()});
  lines.push_back({json{
      {"model", "double-chat"},
      {"choices",
       json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}})},
      {"timings", {{"tok_per_s", 42.5}, {"ttft_ms", 120}, {"elapsed_ms", 900}, {"load_ms", 0}}}}
                       .dump()});
  return lines;
}

// ORVALIS_DOUBLE_CHAT_SCRIPT: one chunk per line (sent as "data: <line>"); "!raw <text>" sends
// <text> as its own line unchanged; blank lines are skipped. Read at every request.
std::vector<Line> script() {
  const auto path = env("ORVALIS_DOUBLE_CHAT_SCRIPT");
  if (!path) return built_in_script();
  std::ifstream in(*path, std::ios::binary);
  std::vector<Line> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line.rfind("!raw ", 0) == 0)
      lines.push_back({line.substr(5), false});
    else
      lines.push_back({line, true});
  }
  return lines;
}

void chat(const httplib::Request&, httplib::Response& res) {
  pause_ms(env_num("ORVALIS_DOUBLE_CHAT_STALL_MS").value_or(0));
  if (const auto status = env_num("ORVALIS_DOUBLE_CHAT_STATUS"); status && *status >= 400) {
    error_reply(
        res, static_cast<int>(*status), env("ORVALIS_DOUBLE_CHAT_CODE").value_or("internal"),
        env("ORVALIS_DOUBLE_CHAT_MESSAGE").value_or("the engine double refused the request"));
    return;
  }
  const long rate = env_num("ORVALIS_DOUBLE_CHAT_RATE").value_or(0);
  const long drop_after = env_num("ORVALIS_DOUBLE_CHAT_DROP_AFTER").value_or(-1);
  const bool crlf = env_on("ORVALIS_DOUBLE_CHAT_CRLF");
  const bool send_done = !env_on("ORVALIS_DOUBLE_CHAT_NO_DONE");
  const bool final_lf = !env_on("ORVALIS_DOUBLE_CHAT_NO_FINAL_LF");
  auto lines = std::make_shared<std::vector<Line>>(script());
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider("text/event-stream", [=](size_t, httplib::DataSink& sink) {
    const std::string eol = crlf ? "\r\n" : "\n";
    long sent = 0;
    std::string out;
    for (size_t i = 0; i < lines->size(); ++i) {
      const Line& line = (*lines)[i];
      if (line.is_chunk) {
        if (drop_after >= 0 && sent >= drop_after) return false;  // connection cut, no end
        if (rate > 0) pause_ms(1000 / rate);
        ++sent;
      }
      out = line.is_chunk ? "data: " + line.text + eol + eol : line.text + eol;
      // The last raw line goes out without its line end when asked, like the end marker.
      if (!final_lf && !send_done && i + 1 == lines->size())
        out = line.is_chunk ? "data: " + line.text : line.text;
      if (!sink.write(out.data(), out.size())) return false;
    }
    if (send_done) {
      out = "data: [DONE]" + (final_lf ? eol + eol : std::string());
      if (!sink.write(out.data(), out.size())) return false;
    }
    sink.done();
    return true;
  });
}

// ORVALIS_DOUBLE_CHAT_KB: the JSON value of "chat_kb" (default true);
// ORVALIS_DOUBLE_ABILITIES_DELAY_MS: a pause before the answer; ORVALIS_DOUBLE_ABILITIES_STATUS: an
// error status (400 or above) instead.
void abilities(const httplib::Request&, httplib::Response& res) {
  pause_ms(env_num("ORVALIS_DOUBLE_ABILITIES_DELAY_MS").value_or(0));
  if (const auto status = env_num("ORVALIS_DOUBLE_ABILITIES_STATUS"); status && *status >= 400) {
    res.status = int(*status);
    res.set_content(R"({"error":{"code":"internal","message":"abilities failed"}})",
                    "application/json");
    return;
  }
  // "absent": a reply without the member.
  if (env("ORVALIS_DOUBLE_CHAT_KB") == "absent") {
    res.set_content("{}", "application/json");
    return;
  }
  json chat_kb = json::parse(env("ORVALIS_DOUBLE_CHAT_KB").value_or("true"), nullptr, false);
  if (chat_kb.is_discarded()) chat_kb = env("ORVALIS_DOUBLE_CHAT_KB").value_or("");
  res.set_content(json{{"chat_kb", chat_kb}}.dump(), "application/json");
}

}  // namespace

ORVALIS_DOUBLE_HTTP_ROUTE(HttpRoute{"POST", "/v1/chat/completions", chat});
ORVALIS_DOUBLE_HTTP_ROUTE(HttpRoute{"GET", "/v1/abilities", abilities});

}  // namespace engine_double::http_chat
