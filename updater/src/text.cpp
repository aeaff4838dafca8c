/*
 * Checks, repairs and trims UTF-8 one sequence at a time. valid_sequence decides what is well
 * formed for all three public functions, and invalid_run tells utf8_lossy how much to skip. These
 * helpers read the first byte unchecked, so their callers loop only while input is left.
 */
#include "text.h"

#include <cstdint>

namespace dessaro_update::text {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 when there is none.
size_t valid_sequence(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  size_t len = 0;
  // Bounds for the second byte. Raising lo after E0 and F0 shuts out overlong forms; lowering hi
  // after F4 stops at U+10FFFF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (size_t i = 2; i < len; ++i)
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  return len;
}

// Length of the maximal prefix of an ill-formed sequence that is replaced by one U+FFFD.
size_t invalid_run(std::string_view s) {
  // E2 82 41 gives 2: one U+FFFD stands for both bytes and 41 is read afresh. ED A0 80 gives 1
  // three times. The result is never 0, so utf8_lossy always moves on.
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  size_t want = 0;
  if (lead >= 0xC2 && lead <= 0xDF)
    want = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    want = 3;
  else if (lead >= 0xF0 && lead <= 0xF4)
    want = 4;
  else
    return 1;
  size_t i = 1;
  while (i < want && i < s.size() && b(i) >= 0x80 && b(i) <= 0xBF) {
    // A second byte outside the lead's own range ends the run before it.
    if (i == 1 && ((lead == 0xE0 && b(1) < 0xA0) || (lead == 0xED && b(1) > 0x9F) ||
                   (lead == 0xF0 && b(1) < 0x90) || (lead == 0xF4 && b(1) > 0x8F)))
      break;
    ++i;
  }
  return i;
}

char32_t decode(std::string_view seq) {
  const auto lead = static_cast<unsigned char>(seq[0]);
  if (seq.size() == 1) return lead;
  // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E3 80 80 goes
  // 0x3, 0xC0, 0x3000, the ideographic space.
  char32_t c = lead & (0x7F >> seq.size());
  for (size_t i = 1; i < seq.size(); ++i)
    c = (c << 6) | (static_cast<unsigned char>(seq[i]) & 0x3F);
  return c;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t len = valid_sequence(bytes);
    if (len == 0) return false;
    bytes.remove_prefix(len);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const size_t len = valid_sequence(bytes);
    if (len > 0) {
      out.append(bytes.substr(0, len));
      bytes.remove_prefix(len);
    } else {
      out.append("\xEF\xBF\xBD");
      bytes.remove_prefix(invalid_run(bytes));
    }
  }
  return out;
}

std::string_view trim(std::string_view t) {
  while (!t.empty()) {
    const size_t len = valid_sequence(t);
    if (len == 0 || !is_space(decode(t.substr(0, len)))) break;
    t.remove_prefix(len);
  }
  while (!t.empty()) {
    // Steps back over continuation bytes to the last lead. Broken bytes at the end do not form a
    // whole sequence, so trimming stops there and keeps them.
    size_t start = t.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80) --start;
    const std::string_view seq = t.substr(start);
    if (valid_sequence(seq) != seq.size() || !is_space(decode(seq))) break;
    t.remove_suffix(seq.size());
  }
  return t;
}

}  // namespace dessaro_update::text
