// Version triples ("1.2.3", "v1.2.3") and picking the newer of two version texts.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dessaro_core::version {

struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

std::optional<Version> parse_ver(std::string_view text);

// Returns a view of whichever input is newer; the first wins ties and unparsable seconds.
std::string_view newer_of(std::string_view first, std::optional<std::string_view> second);

}  // namespace dessaro_core::version
