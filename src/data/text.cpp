/*
 * Walks UTF-8 text one character at a time and builds splitting, counting, keying and case mapping
 * on that walk. `decode` finds the character at an offset and takes a byte that starts no valid
 * sequence as a character of length 1, so the loops move on past broken text. Case mapping runs
 * through `map_chars`, which hands each code point to `lower_into` or `upper_into`, and these
 * append their result through `encode`. The functions share no state, and the two ASCII ones work
 * on bytes without decoding.
 */
#include "data/text.h"

#include <cstdint>

#include "support/text.h"

namespace data::text {
namespace {

struct Decoded {
  char32_t cp;
  size_t len;  // bytes taken; 1 with cp U+FFFD for a byte that starts no valid sequence
};

Decoded decode(std::string_view s, size_t at) {
  if (const auto c = dessaro_core::text::first_char(s.substr(at))) return {c->first, c->second};
  return {0xFFFD, 1};
}

// Cuts the code point into six-bit groups behind a lead byte that marks the length: U+00E9 gives
// 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9. The value is not checked here.
void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool in(char32_t cp, char32_t lo, char32_t hi) { return cp >= lo && cp <= hi; }

// Ranges where upper and lower case alternate, upper case on the even (or odd) code point.
bool alternating_upper(char32_t cp) {
  // U+0130, U+0131, U+0138, U+0149 and U+0178 stay outside the ranges because they do not pair
  // with a neighbour; widening a range over U+0138 would lower it to U+0139.
  if (in(cp, 0x0100, 0x012F) || in(cp, 0x0132, 0x0137) || in(cp, 0x014A, 0x0177) ||
      in(cp, 0x0460, 0x0481) || in(cp, 0x048A, 0x04BF) || in(cp, 0x04D0, 0x04FF) ||
      in(cp, 0x1E00, 0x1E95) || in(cp, 0x1EA0, 0x1EFF))
    return cp % 2 == 0;
  if (in(cp, 0x0139, 0x0148) || in(cp, 0x0179, 0x017E)) return cp % 2 == 1;
  return false;
}

bool alternating_lower(char32_t cp) {
  if (in(cp, 0x0100, 0x012F) || in(cp, 0x0132, 0x0137) || in(cp, 0x014A, 0x0177) ||
      in(cp, 0x0460, 0x0481) || in(cp, 0x048A, 0x04BF) || in(cp, 0x04D0, 0x04FF) ||
      in(cp, 0x1E00, 0x1E95) || in(cp, 0x1EA0, 0x1EFF))
    return cp % 2 == 1;
  if (in(cp, 0x013A, 0x0148) || in(cp, 0x017A, 0x017E)) return cp % 2 == 0;
  return false;
}

void lower_into(char32_t cp, std::string& out) {
  char32_t r = cp;
  // The blocks with a distance of 32 skip U+00D7, the multiplication sign, and U+03A2, which is
  // unassigned.
  if (in(cp, 'A', 'Z') || (in(cp, 0x00C0, 0x00DE) && cp != 0x00D7) || in(cp, 0x0391, 0x03A1) ||
      in(cp, 0x03A3, 0x03AB) || in(cp, 0x0410, 0x042F) || in(cp, 0xFF21, 0xFF3A)) {
    r = cp + 32;
  } else if (cp == 0x0130) {  // capital I with dot above lowers to two characters
    out.push_back('i');
    encode(0x0307, out);
    return;
  } else if (alternating_upper(cp)) {
    r = cp + 1;
  } else if (cp == 0x0178) {
    r = 0x00FF;
  } else if (in(cp, 0x0400, 0x040F)) {
    r = cp + 80;
  } else if (in(cp, 0x0531, 0x0556)) {
    r = cp + 48;
  } else if (cp == 0x0386) {
    r = 0x03AC;
  } else if (in(cp, 0x0388, 0x038A)) {
    r = cp + 37;
  } else if (cp == 0x038C) {
    r = 0x03CC;
  } else if (in(cp, 0x038E, 0x038F)) {
    r = cp + 63;
  }
  encode(r, out);
}

// Not an exact inverse of `lower_into`: U+00DF becomes two letters, and the capitals given for
// U+0131, U+00B5 and U+03C2 lower to a different letter again.
void upper_into(char32_t cp, std::string& out) {
  char32_t r = cp;
  if (in(cp, 'a', 'z') || (in(cp, 0x00E0, 0x00FE) && cp != 0x00F7) || in(cp, 0x03B1, 0x03C1) ||
      in(cp, 0x03C3, 0x03CB) || in(cp, 0x0430, 0x044F) || in(cp, 0xFF41, 0xFF5A)) {
    r = cp - 32;
  } else if (cp == 0x00DF) {  // sharp s uppers to two characters
    out.append("SS");
    return;
  } else if (alternating_lower(cp)) {
    r = cp - 1;
  } else if (cp == 0x00FF) {
    r = 0x0178;
  } else if (cp == 0x0131) {
    r = 'I';
  } else if (cp == 0x00B5) {
    r = 0x039C;
  } else if (cp == 0x03C2) {
    r = 0x03A3;
  } else if (in(cp, 0x0450, 0x045F)) {
    r = cp - 80;
  } else if (in(cp, 0x0561, 0x0586)) {
    r = cp - 48;
  } else if (cp == 0x03AC) {
    r = 0x0386;
  } else if (in(cp, 0x03AD, 0x03AF)) {
    r = cp - 37;
  } else if (cp == 0x03CC) {
    r = 0x038C;
  } else if (in(cp, 0x03CD, 0x03CE)) {
    r = cp - 63;
  }
  encode(r, out);
}

template <typename F>
std::string map_chars(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  for (size_t at = 0; at < s.size();) {
    const Decoded d = decode(s, at);
    // A genuine U+FFFD in the text takes three bytes, so a length of 1 tells a stray byte from it.
    if (d.cp == 0xFFFD && d.len == 1 && static_cast<unsigned char>(s[at]) >= 0x80)
      out.push_back(s[at]);  // keep stray bytes as they are
    else
      f(d.cp, out);
    at += d.len;
  }
  return out;
}

}  // namespace

bool has_visible(std::string_view s) { return !trim(s).empty(); }

std::vector<std::string_view> chars(std::string_view s) {
  std::vector<std::string_view> out;
  // The byte count is an upper limit for the number of characters.
  out.reserve(s.size());
  for (size_t at = 0; at < s.size();) {
    const size_t len = decode(s, at).len;
    out.push_back(s.substr(at, len));
    at += len;
  }
  return out;
}

std::vector<uint32_t> char_keys(const std::vector<std::string_view>& chars) {
  std::vector<uint32_t> keys;
  keys.reserve(chars.size());
  for (std::string_view c : chars) {
    const Decoded d = decode(c, 0);
    // Stray byte 0x80 gets the key 0x110080, above the last code point 0x10FFFF, so it cannot
    // equal a real character's key. Reading `c[0]` needs non-empty slices, as `chars` makes them.
    const bool stray = d.len == 1 && static_cast<unsigned char>(c[0]) >= 0x80;
    keys.push_back(stray ? 0x110000u + static_cast<unsigned char>(c[0])
                         : static_cast<uint32_t>(d.cp));
  }
  return keys;
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (size_t at = 0; at < s.size(); ++n) at += decode(s, at).len;
  return n;
}

std::string to_lower(std::string_view s) { return map_chars(s, lower_into); }

std::string to_upper(std::string_view s) { return map_chars(s, upper_into); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  // Equal lengths make `b[i]` valid in the loop. Letters outside ASCII must match byte for byte.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace data::text
