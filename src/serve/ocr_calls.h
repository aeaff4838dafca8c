// The OCR request: one image file uploaded to the engine's local endpoint (POST /v1/ocr) through
// the shared one-file multipart upload, and its reply turned into the page's segments, Markdown,
// incompleteness and timings. Blocks; the OCR operations call it on a background thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "serve/asr_calls.h"
#include "texts/message.h"
#include "texts/timings.h"

namespace serve_ocr {

// One block of the recognised page, in page order.
struct OcrSegment {
  enum class Kind { Text, Table };
  Kind kind = Kind::Text;
  std::string body;  // the text of a Text segment, the HTML markup of a Table
  bool operator==(const OcrSegment&) const = default;
};

struct OcrResult {
  std::optional<vestral_desktop::timings::Timings> timings;
  std::vector<OcrSegment> segments;
  std::string markdown;
  serve::transcribe::Incomplete incomplete = serve::transcribe::Incomplete::None;
  bool operator==(const OcrResult&) const = default;
};

using Outcome = std::variant<OcrResult, i18n::Message>;

// The reply's page; a reply with neither a "segments" array nor a "text" string is the
// bad-response message.
Outcome parse_reply(const nlohmann::json& reply);

// The image at `path` read by `model`; 600 s for the whole exchange.
Outcome ocr(const std::string& path, const std::string& model);
Outcome ocr_at(const std::string& base, const std::string& path, const std::string& model);

}  // namespace serve_ocr
