/*
 * Sends one image to the engine and turns the JSON reply into an OcrResult or a message for the
 * user. ocr fills in the current endpoint and calls ocr_at, which uploads the file and passes a
 * transport error through unchanged or gives the reply to parse_reply. No state is kept between
 * calls.
 */
#include "serve/ocr_calls.h"

#include <chrono>

#include "serve/endpoint.h"

namespace serve_ocr {

using nlohmann::json;
using serve::transcribe::Incomplete;

namespace {

constexpr std::chrono::seconds OCR_LIMIT{600};

Incomplete incomplete_of(const json& reply) {
  const auto it = reply.find("incomplete");
  // An absent or null member means the page is complete; a value of any other shape falls through
  // to the last return.
  if (it == reply.end() || it->is_null()) return Incomplete::None;
  if (it->is_object()) {
    const auto code = it->find("code");
    if (code != it->end() && code->is_string()) {
      if (*code == "repeat_trimmed") return Incomplete::RepeatTrimmed;
      if (*code == "output_limit") return Incomplete::OutputLimit;
    }
  }
  // Any other stated reason still means the page may be incomplete.
  return Incomplete::RepeatTrimmed;
}

std::optional<std::string> string_member(const json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

Outcome parse_reply(const json& reply) {
  if (!reply.is_object()) return i18n::Message::tr("serve.err.bad_response");
  OcrResult r;
  const auto markdown = string_member(reply, "markdown");
  r.timings = vestral_desktop::timings::Timings::parse(reply);
  r.incomplete = incomplete_of(reply);
  // A "segments" array takes precedence over "text", and even an empty one counts as a valid page.
  if (const auto segs = reply.find("segments"); segs != reply.end() && segs->is_array()) {
    for (const auto& el : *segs) {
      // Malformed entries and unknown types are skipped without failing the page.
      if (!el.is_object()) continue;
      const auto type = string_member(el, "type");
      if (type == "text") {
        if (auto content = string_member(el, "content"))
          r.segments.push_back({OcrSegment::Kind::Text, std::move(*content)});
      } else if (type == "table") {
        if (auto html = string_member(el, "html"))
          r.segments.push_back({OcrSegment::Kind::Table, std::move(*html)});
      }
    }
    // Markdown is not rebuilt from the segments; without the member it stays empty.
    r.markdown = markdown.value_or(std::string());
    return r;
  }
  auto text = string_member(reply, "text");
  if (!text) return i18n::Message::tr("serve.err.bad_response");
  // `text` is copied here as the fallback, so this must come before the move below empties it.
  r.markdown = markdown.value_or(*text);
  r.segments.push_back({OcrSegment::Kind::Text, std::move(*text)});
  return r;
}

Outcome ocr_at(const std::string& base, const std::string& path, const std::string& model) {
  auto reply = serve::transcribe::multipart_json(base + "/v1/ocr", model, path, OCR_LIMIT);
  if (auto* err = std::get_if<i18n::Message>(&reply)) return std::move(*err);
  return parse_reply(std::get<json>(reply));
}

Outcome ocr(const std::string& path, const std::string& model) {
  return ocr_at(serve::endpoint_base(), path, model);
}

}  // namespace serve_ocr
