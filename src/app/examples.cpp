/*
 * Serves inputs that have no example lists: both list functions return nothing, so
 * pick_placeholder ends at its empty check and records no index.
 */
#include "app/examples.h"

#include <chrono>

#include "texts/i18n.h"

namespace vestral_desktop::app::examples {

std::span<const std::string_view> list(uint8_t, bool) { return {}; }

// The zero test keeps the modulo from dividing by zero.
size_t pick_index(uint64_t nanos, size_t length) { return length == 0 ? 0 : nanos % length; }

std::optional<std::string> pick_placeholder(uint8_t which, bool english) {
  const auto entries = list(which, english);
  // The bound on `which` protects the LAST access below.
  if (entries.empty() || which >= LAST.size()) return std::nullopt;
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const uint64_t nanos =
      since.count() > 0
          ? uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count())
          : 0;
  const size_t i = pick_index(nanos, entries.size());
  LAST[which] = static_cast<uint32_t>(i + 1);
  return i18n::trf("cap.example_placeholder", {{"e", entries[i]}});
}

std::array<std::string, 3> group_placeholders(bool) { return {}; }

}  // namespace vestral_desktop::app::examples
