/*
 * Reads fields out of JSON replies, answering malformed or mistyped input with nullopt instead of
 * an exception. The typed readers go through `member`, so an absent field, a wrong type and a
 * document that is not an object all look the same to the caller. `utf8_lossy` and `trim` stand
 * apart from these and work on raw bytes. Nothing here keeps state between calls.
 */
#include "serve/json_fields.h"

namespace serve::json_fields {

// The pointer leads into `doc`, which must outlive its use. A member holding JSON null still gives
// a non-null pointer.
const json* member(const json& doc, std::string_view key) {
  if (!doc.is_object()) return nullptr;
  const auto it = doc.find(key);
  return it == doc.end() ? nullptr : &*it;
}

std::optional<std::string> string_of(const json& doc, std::string_view key) {
  const json* m = member(doc, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::optional<std::string> non_empty_string_of(const json& doc, std::string_view key) {
  auto s = string_of(doc, key);
  if (!s || s->empty()) return std::nullopt;
  return s;
}

std::optional<bool> bool_of(const json& doc, std::string_view key) {
  const json* m = member(doc, key);
  if (!m || !m->is_boolean()) return std::nullopt;
  return m->get<bool>();
}

// An integer literal beyond 64 bits, such as 18446744073709551616, is stored by the parser as a
// float and so reads as absent too.
std::optional<uint64_t> u64_of(const json& doc, std::string_view key) {
  const json* m = member(doc, key);
  if (!m || !m->is_number_unsigned()) return std::nullopt;
  return m->get<uint64_t>();
}

std::optional<json> parse(std::string_view text) {
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

std::string utf8_lossy(std::string_view bytes) {
  // One U+FFFD per maximal invalid subpart, the way the engine's own lossy decoding counts them.
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Stays 0 for a byte that cannot start a sequence: a stray continuation byte, C0, C1, or F5
    // and above.
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      len = 3;
      // The narrowed second byte keeps out overlong forms (E0, F0), surrogates (ED) and values
      // above U+10FFFF (F4).
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      len = 4;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    }
    size_t good = 1;  // bytes of this sequence that are valid so far
    while (len != 0 && good < len && i + good < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i + good]);
      const bool fits = good == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
      if (!fits) break;
      ++good;
    }
    if (len != 0 && good == len) {
      out.append(bytes.substr(i, len));
    } else {
      out.append(REPLACEMENT);
    }
    // Skips just the bytes accepted so far, at least one. E2 82 41 stops at 41 with `good` 2,
    // giving one U+FFFD and then "A"; ED A0 80 fails at once and gives three.
    i += good;
  }
  return out;
}

namespace {

// Reads t[0], so `t` must not be empty; `len` is set only when white space is found.
bool space_at_front(std::string_view t, size_t& len) {
  const auto c = static_cast<unsigned char>(t[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return len = 1, true;
  static constexpr std::string_view WIDE[] = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8",
                                              "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
                                              "\xE3\x80\x80"};
  for (const auto w : WIDE)
    if (t.starts_with(w)) return len = w.size(), true;
  if (t.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(t[1]) == 0x80 &&
      static_cast<unsigned char>(t[2]) <= 0x8A)
    return len = 3, true;  // U+2000..U+200A
  return false;
}

bool space_at_back(std::string_view t, size_t& len) {
  // Tries the last one, two and three bytes as a white space character; `got == n` demands that it
  // fill the whole tail, so a space followed by other bytes does not count.
  for (size_t n = 1; n <= 3 && n <= t.size(); ++n) {
    size_t got = 0;
    if (space_at_front(t.substr(t.size() - n), got) && got == n) return len = n, true;
  }
  return false;
}

}  // namespace

std::string_view trim(std::string_view text) {
  size_t n = 0;
  while (!text.empty() && space_at_front(text, n)) text.remove_prefix(n);
  while (!text.empty() && space_at_back(text, n)) text.remove_suffix(n);
  return text;
}

}  // namespace serve::json_fields
