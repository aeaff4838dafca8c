// The example placeholders of the page inputs: the index last shown per example list and the
// clock-based choice of an entry. The example lists themselves belong to the
// translation-and-writing feature; until it provides them a list is empty and the input keeps the
// placeholder it has.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vestral_desktop::app::examples {

// Per example list (0 to 7): the 1-based index last shown, 0 when none.
inline std::array<uint32_t, 8> LAST{};

// The entries of list `list` in the given language (empty until the lists exist).
std::span<const std::string_view> list(uint8_t list, bool english);

// The index the clock picks: nanoseconds since the epoch modulo the list length.
size_t pick_index(uint64_t nanos, size_t length);

// "e.g. {e}" with an entry chosen by the clock, recording it in LAST; none for an empty list.
std::optional<std::string> pick_placeholder(uint8_t list, bool english);

// The music prompt, decision question and decision options placeholders.
std::array<std::string, 3> group_placeholders(bool english);

}  // namespace vestral_desktop::app::examples
