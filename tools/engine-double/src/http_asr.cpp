// The speech and OCR routes (/v1/audio/transcriptions, /v1/diarize, /v1/ocr). Each request's raw
// body and headers can be kept in files so tests compare the exact bytes; replies come from a
// script or from switches (refusals, busy replies, a size limit, slow answers).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "double.h"
#include "http_routes.h"

namespace engine_double::http_asr {

using nlohmann::json;

namespace {

std::atomic<long> transcriptions{0};
std::atomic<long> diarizations{0};

long env_long(const char* name, long fallback) {
  const auto v = env(name);
  return v && !v->empty() ? std::atol(v->c_str()) : fallback;
}

void pause_ms(long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The body as sent. The server hands a multipart body over as parts only, so it is laid out again
// from the parts in their order; with the Content-Length it arrived with, the file shows whether
// the client's layout was exactly this one.
std::string read_body(const httplib::Request& req, const httplib::ContentReader& reader) {
  std::string body;
  if (!req.is_multipart_form_data()) {
    reader([&](const char* data, size_t n) {
      body.append(data, n);
      return true;
    });
    return body;
  }
  const auto type = req.get_header_value("Content-Type");
  const auto at = type.find("boundary=");
  const std::string boundary = at == std::string::npos ? "" : type.substr(at + 9);
  std::vector<httplib::MultipartFormData> parts;
  reader(
      [&](const httplib::MultipartFormData& part) {
        parts.push_back(part);
        return true;
      },
      [&](const char* data, size_t n) {
        parts.back().content.append(data, n);
        return true;
      });
  for (const auto& p : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (!p.filename.empty()) body += "; filename=\"" + p.filename + "\"";
    body += "\r\n";
    if (!p.content_type.empty()) body += "Content-Type: " + p.content_type + "\r\n";
    body += "\r\n" + p.content + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return body;
}

// ORVALIS_DOUBLE_ASR_BODY_DIR: <kind>-<n>.body (the bytes) and <kind>-<n>.headers (one line each).
void keep(const httplib::Request& req, const std::string& body, const char* kind, long n) {
  const auto dir = env("ORVALIS_DOUBLE_ASR_BODY_DIR");
  if (!dir) return;
  const std::string stem = *dir + "/" + kind + "-" + std::to_string(n);
  std::ofstream(stem + ".body", std::ios::binary) << body;
  std::ofstream headers(stem + ".headers", std::ios::binary);
  for (const char* h : {"Content-Type", "Content-Length", "Authorization", "Expect"})
    if (req.has_header(h)) headers << h << ": " << req.get_header_value(h) << "\n";
}

json built_in_transcription(bool words) {
  json reply = {{"text", "hello world"},
                {"timings", {{"tok_per_s", 40.0}, {"ttft_ms", 30}, {"elapsed_ms", 200}}}};
  if (words)
    reply["words"] = json::array({{{"word", "hello"}, {"start", 0.0}, {"end", 0.5}},
                                  {{"word", "world"}, {"start", 0.6}, {"end", 1.0}}});
  return reply;
}

// ORVALIS_DOUBLE_ASR_SCRIPT: line n answers request n (the last line repeats): "<status> <body>",
// or "!stall" (never answers in practice).
std::optional<std::string> script_line(long n) {
  const auto path = env("ORVALIS_DOUBLE_ASR_SCRIPT");
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  if (lines.empty()) return std::nullopt;
  return lines[std::min<size_t>(size_t(n), lines.size() - 1)];
}

bool answer_from_script(long n, httplib::Response& res) {
  const auto line = script_line(n);
  if (!line) return false;
  if (*line == "!stall") {
    pause_ms(600000);
    return true;
  }
  const auto space = line->find(' ');
  res.status = std::atoi(line->substr(0, space).c_str());
  res.set_content(space == std::string::npos ? "" : line->substr(space + 1), "application/json");
  return true;
}

void transcriptions_route(const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& reader) {
  const std::string body = read_body(req, reader);
  const long n = transcriptions.fetch_add(1);
  keep(req, body, "transcriptions", n);
  pause_ms(env_long("ORVALIS_DOUBLE_ASR_DELAY_MS", 0));
  const long limit = env_long("ORVALIS_DOUBLE_ASR_TOO_LARGE_ABOVE", -1);
  if (limit >= 0 && long(body.size()) > limit) {
    error_reply(res, 400, "input_too_large", "the chunk exceeds the recognition window");
    return;
  }
  if (answer_from_script(n, res)) return;
  const bool words = body.find("timestamp_granularities[]") != std::string::npos;
  res.set_content(built_in_transcription(words).dump(), "application/json");
}

// Waits until the file `hold` names exists, then removes it, so each file lets one answer go; at
// most 30 s, so a test that died leaves no request hanging.
void wait_for_release(const std::string& hold) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::error_code ec;
  while (!std::filesystem::exists(hold, ec) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::filesystem::remove(hold, ec);
}

// ORVALIS_DOUBLE_DIARIZE_STATUS answers that status (413: too large) with an error envelope;
// ORVALIS_DOUBLE_DIARIZE_REPLY is the success body; ORVALIS_DOUBLE_DIARIZE_HOLD holds each answer
// until its file appears.
void diarize_route(const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& reader) {
  const std::string body = read_body(req, reader);
  const long n = diarizations.fetch_add(1);
  keep(req, body, "diarize", n);
  pause_ms(env_long("ORVALIS_DOUBLE_ASR_DELAY_MS", 0));
  if (const auto hold = env("ORVALIS_DOUBLE_DIARIZE_HOLD"); hold && !hold->empty())
    wait_for_release(*hold);
  if (const long status = env_long("ORVALIS_DOUBLE_DIARIZE_STATUS", 200); status >= 400) {
    error_reply(res, int(status), "diarize_failed", "the engine double refused the diarization");
    return;
  }
  res.set_content(
      env("ORVALIS_DOUBLE_DIARIZE_REPLY")
          .value_or(json{
              {"segments",
               {{{"speaker", "SPEAKER_00"}, {"text", "hello"}, {"start", 0.0}, {"end", 0.55}},
                {{"speaker", "SPEAKER_01"}, {"text", "world"}, {"start", 0.55}, {"end", 1.0}}}}}
                        .dump()),
      "application/json");
}

std::atomic<long> ocr_requests{0};

// ORVALIS_DOUBLE_OCR_SCRIPT: lines "<file name>\t<status> <body>" answer the upload of that file
// name ("!stall" for no answer in practice); other names get one text segment naming the file.
void ocr_route(const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader& reader) {
  const std::string body = read_body(req, reader);
  keep(req, body, "ocr", ocr_requests.fetch_add(1));
  pause_ms(env_long("ORVALIS_DOUBLE_OCR_DELAY_MS", 0));
  std::string name;
  if (const auto at = body.find("filename=\""); at != std::string::npos) {
    const auto start = at + 10;
    name = body.substr(start, body.find('"', start) - start);
  }
  if (const auto path = env("ORVALIS_DOUBLE_OCR_SCRIPT")) {
    std::ifstream in(*path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      const auto tab = line.find('\t');
      if (tab == std::string::npos || line.substr(0, tab) != name) continue;
      const std::string answer = line.substr(tab + 1);
      if (answer == "!stall") {
        pause_ms(600000);
        return;
      }
      const auto space = answer.find(' ');
      res.status = std::atoi(answer.substr(0, space).c_str());
      res.set_content(space == std::string::npos ? "" : answer.substr(space + 1),
                      "application/json");
      return;
    }
  }
  const std::string text = "text of " + name;
  res.set_content(json{{"segments", {{{"type", "text"}, {"content", text}}}},
                       {"markdown", text},
                       {"timings", {{"tok_per_s", 20.0}, {"elapsed_ms", 100}}}}
                      .dump(),
                  "application/json");
}

}  // namespace

ORVALIS_DOUBLE_HTTP_ROUTE(HttpRoute{"POST", "/v1/audio/transcriptions", nullptr,
                                    transcriptions_route});
ORVALIS_DOUBLE_HTTP_ROUTE(HttpRoute{"POST", "/v1/diarize", nullptr, diarize_route});
ORVALIS_DOUBLE_HTTP_ROUTE(HttpRoute{"POST", "/v1/ocr", nullptr, ocr_route});
}  // namespace engine_double::http_asr
