#include "support/text.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

namespace dessaro_core::text {

namespace {

// The sequence at the start of non-empty `bytes`: a well-formed one (no overlong form, no
// surrogate, nothing above U+10FFFF), or the maximal invalid subpart that one U+FFFD replaces.
struct Sequence {
  size_t length;
  bool valid;
};

Sequence next_sequence(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {1, true};
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  size_t good = 1;  // bytes of this sequence that are valid so far
  while (good < len && good < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[good]);
    const bool fits = good == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
    if (!fits) break;
    ++good;
  }
  return {good, good == len};
}

// The code point of a well-formed sequence.
char32_t decode(std::string_view seq) {
  const auto lead = static_cast<unsigned char>(seq[0]);
  if (seq.size() == 1) return lead;
  char32_t c = lead & (0x7F >> seq.size());
  for (size_t i = 1; i < seq.size(); ++i)
    c = (c << 6) | (static_cast<unsigned char>(seq[i]) & 0x3F);
  return c;
}

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::optional<std::pair<char32_t, size_t>> first_char(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const Sequence seq = next_sequence(text);
  if (!seq.valid) return std::nullopt;
  return std::pair{decode(text.substr(0, seq.length)), seq.length};
}

std::string_view trim(std::string_view text) {
  // Nearly every text starts and ends with a visible ASCII character: nothing to decode then.
  const auto ascii_ink = [](char c) {
    return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x80;
  };
  if (!text.empty() && ascii_ink(text.front()) && ascii_ink(text.back())) return text;
  while (const auto c = first_char(text)) {
    if (!is_unicode_space(c->first)) break;
    text.remove_prefix(c->second);
  }
  while (!text.empty()) {
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::string_view last = text.substr(start);
    const auto c = first_char(last);
    if (!c || c->second != last.size() || !is_unicode_space(c->first)) break;
    text.remove_suffix(last.size());
  }
  return text;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const auto c = first_char(text);
    if (!c) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    switch (c->first) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c->first < 0x20 || (c->first >= 0x7F && c->first <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c->first));
        } else {
          out.append(text.substr(0, c->second));
        }
    }
    text.remove_prefix(c->second);
  }
  out += "\"";
  return out;
}

bool has_control_char(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // U+0080..U+009F are the two-byte sequences C2 80 .. C2 9F.
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

std::string isolate(std::string_view name) {
  static constexpr std::string_view FSI = "\u2068", PDI = "\u2069";
  const std::string valid = utf8_lossy(name);
  std::string out(FSI);
  out.reserve(valid.size() + 2 * FSI.size());
  size_t open = 0;  // isolates the name opens itself (LRI, RLI, FSI)
  for (std::string_view rest = valid; !rest.empty();) {
    const auto [c, len] = *first_char(rest);
    const std::string_view seq = rest.substr(0, len);
    rest.remove_prefix(len);
    if (c == 0x2066 || c == 0x2067 || c == 0x2068) {
      ++open;
    } else if (c == 0x2069) {
      if (open == 0) continue;
      --open;
    }
    out += seq;
  }
  for (; open > 0; --open) out += PDI;
  out += PDI;
  return out;
}

std::string_view head(std::string_view text, size_t cap) {
  if (text.size() <= cap) return text;
  size_t end = cap;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string utf8_lossy(std::string_view bytes) {
  // One U+FFFD per maximal invalid subpart, the way the engine's own lossy decoding counts them.
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Sequence seq = next_sequence(bytes);
    if (seq.valid)
      out.append(bytes.substr(0, seq.length));
    else
      out.append(REPLACEMENT);
    bytes.remove_prefix(seq.length);
  }
  return out;
}

bool valid_utf8(std::string_view bytes) {
  constexpr uint64_t HIGH_BITS = 0x8080808080808080ULL;
  while (!bytes.empty()) {
    // ASCII, the bulk of what engines and files send, is always well formed: it is passed over
    // eight bytes at a time, and only the bytes of a longer sequence are decoded.
    while (bytes.size() >= 8) {
      uint64_t word;
      std::memcpy(&word, bytes.data(), sizeof word);
      if (word & HIGH_BITS) break;
      bytes.remove_prefix(8);
    }
    if (bytes.empty()) break;
    if (static_cast<unsigned char>(bytes.front()) < 0x80) {
      bytes.remove_prefix(1);
      continue;
    }
    const Sequence seq = next_sequence(bytes);
    if (!seq.valid) return false;
    bytes.remove_prefix(seq.length);
  }
  return true;
}

std::vector<std::string_view> split_cr_lf(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return lines;
}

std::vector<std::string_view> split_lf(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

uint64_t minutes_up(uint64_t seconds) { return seconds / 60 + (seconds % 60 != 0); }

uint64_t minutes_up(double seconds) {
  if (!(seconds > 0)) return 0;
  // 2^64: from there on the count does not fit, and the cast below would be undefined.
  constexpr double PAST_RANGE = 18446744073709551616.0;
  if (seconds >= PAST_RANGE) return minutes_up(UINT64_MAX);
  return static_cast<uint64_t>(std::ceil(seconds / 60.0));
}

}  // namespace dessaro_core::text
