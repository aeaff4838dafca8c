/*
 * Parses three-part version numbers and picks the newer of two version texts, where one that does
 * not parse loses to one that does.
 */
#include "support/version.h"

#include <charconv>
#include <vector>

#include "support/text.h"

namespace dessaro_core::version {

namespace {

std::optional<uint32_t> parse_part(std::string_view part) {
  if (part.empty()) return std::nullopt;
  for (const char ch : part)
    if (ch < '0' || ch > '9') return std::nullopt;
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // A part above 4294967295 overflows and makes the whole version unreadable instead of wrapping.
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Version> parse_ver(std::string_view text) {
  text = text::trim(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);

  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? text.npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // "1.2" gives two pieces and is refused here; "1.2." gives three, but parse_part refuses the
  // empty last one.
  if (parts.size() != 3) return std::nullopt;

  const auto major = parse_part(parts[0]);
  const auto minor = parse_part(parts[1]);
  const auto patch = parse_part(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  return Version{*major, *minor, *patch};
}

// A tie keeps `first`, and so does an unreadable `second`, even when `first` is unreadable too.
std::string_view newer_of(std::string_view first, std::optional<std::string_view> second) {
  if (!second) return first;
  const auto b = parse_ver(*second);
  if (!b) return first;
  const auto a = parse_ver(first);
  if (!a) return *second;
  return *b > *a ? *second : first;
}

}  // namespace dessaro_core::version
