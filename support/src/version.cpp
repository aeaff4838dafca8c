#include "support/version.h"

#include <charconv>
#include <vector>

namespace dessaro_core::version {

namespace {

// White space as Unicode defines it (the White_Space property).
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence led by `lead`, 0 when `lead` cannot start one.
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

char32_t decode(std::string_view seq) {
  const auto lead = static_cast<unsigned char>(seq[0]);
  if (seq.size() == 1) return lead;
  char32_t c = lead & (0x7F >> seq.size());
  for (size_t i = 1; i < seq.size(); ++i) c = (c << 6) | (static_cast<unsigned char>(seq[i]) & 0x3F);
  return c;
}

std::string_view trim_unicode(std::string_view text) {
  while (!text.empty()) {
    const size_t len = sequence_length(static_cast<unsigned char>(text.front()));
    if (len == 0 || len > text.size() || !is_unicode_space(decode(text.substr(0, len)))) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::string_view seq = text.substr(start);
    if (sequence_length(static_cast<unsigned char>(seq[0])) != seq.size() ||
        !is_unicode_space(decode(seq)))
      break;
    text.remove_suffix(seq.size());
  }
  return text;
}

std::optional<uint32_t> parse_part(std::string_view part) {
  if (part.empty()) return std::nullopt;
  for (const char ch : part)
    if (ch < '0' || ch > '9') return std::nullopt;
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Version> parse_ver(std::string_view text) {
  text = trim_unicode(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);

  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? text.npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return std::nullopt;

  const auto major = parse_part(parts[0]);
  const auto minor = parse_part(parts[1]);
  const auto patch = parse_part(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  return Version{*major, *minor, *patch};
}

std::string_view newer_of(std::string_view first, std::optional<std::string_view> second) {
  if (!second) return first;
  const auto b = parse_ver(*second);
  if (!b) return first;
  const auto a = parse_ver(first);
  if (!a) return *second;
  return *b > *a ? *second : first;
}

}  // namespace dessaro_core::version
