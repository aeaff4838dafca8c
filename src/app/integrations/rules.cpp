/*
 * Computes what the integrations page shows from plain values, with no state of its own. The
 * OpenAI address is built on the Anthropic one, so scheme and host are written once. A key is cut
 * at character starts, not at bytes, and the listed endpoints are a filtered copy of one fixed
 * table that keeps its order.
 */
#include "app/integrations/rules.h"

#include <algorithm>
#include <array>

namespace vestral_desktop::app::integrations {

std::string openai_base(uint16_t port) { return anthropic_base(port) + "/v1"; }
std::string anthropic_base(uint16_t port) { return "http://localhost:" + std::to_string(port); }

namespace {
// Byte offsets where each UTF-8 character starts (continuation bytes are 10xxxxxx).
std::vector<size_t> char_starts(std::string_view s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  return starts;
}

std::string bullets(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += "\u2022";
  return out;
}
}  // namespace

std::string masked_key(std::string_view key) {
  const std::vector<size_t> starts = char_starts(key);
  const size_t count = starts.size();
  // With eight characters the first four and the last four would already be the whole key, so such
  // short keys become bullets only. An empty key gives four bullets, seven characters give seven.
  if (count < 9) return bullets(std::max<size_t>(count, 4));
  const std::string_view head = key.substr(0, starts[4]);
  // With twelve characters the tail begins at starts[8]. From nine characters on at least one
  // stays hidden, and the fixed eight bullets do not tell how many.
  const std::string_view tail = key.substr(starts[count - 4]);
  return std::string(head) + bullets(8) + std::string(tail);
}

KeyAction key_action(bool working, bool key_configured) {
  if (working) return KeyAction::Working;
  return key_configured ? KeyAction::Restore : KeyAction::Generate;
}

namespace {
constexpr std::array<Endpoint, 12> TABLE{{
    {"connect.api.chat", "/v1/chat/completions", "api-chat"},
    {"connect.api.translate", "/v1/translate", "api-translate"},
    {"connect.api.transcribe", "/v1/audio/transcriptions", "api-asr"},
    {"connect.api.speech", "/v1/audio/speech", "api-tts"},
    {"connect.api.ocr", "/v1/ocr", "api-ocr"},
    {"connect.api.search", "/v1/embeddings", "api-embed"},
    {"connect.api.decision", "/v1/systemone", "api-decision"},
    {"connect.api.dna_generate", "/v1/dna/generate", "api-dna-gen"},
    {"connect.api.dna_score", "/v1/dna/score", "api-dna-score"},
    {"connect.api.image", "/v1/images/generations", "api-image"},
    {"connect.api.video", "/v1/videos", "api-video"},
    {"connect.api.music", "/v1/music", "api-music"},
}};
}  // namespace

std::span<const Endpoint> endpoint_table() { return TABLE; }

std::vector<Endpoint> listed_endpoints(const std::optional<std::vector<std::string>>& components) {
  // Without a component list the helper counts as absent, and the image row is left out.
  const bool sd_helper = components && std::find(components->begin(), components->end(),
                                                 "sd-helper") != components->end();
  std::vector<Endpoint> out;
  for (const Endpoint& e : TABLE) {
    const std::string_view path = e.path;
    if (path == "/v1/music" || path == "/v1/videos") continue;
    if (path == "/v1/images/generations" && !sd_helper) continue;
    out.push_back(e);
  }
  return out;
}

}  // namespace vestral_desktop::app::integrations
