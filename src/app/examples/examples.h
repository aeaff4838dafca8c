// The built-in examples of the capability pages: the example lists of the single-field inputs
// (eight kinds, one list per interface language), the example groups of the music and decision
// pages, and the clock-driven pick that never repeats the example already in the input or shown
// last. Each feature gives its own lists in its rows; these read them from the shell's gathered
// tables. The input table's placeholder pass and the example buttons (ExamplesOps) call these.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vestral_desktop::app::examples {

// Example kinds of single-field inputs.
enum Kind : uint8_t {
  IMAGE = 0,
  VIDEO = 1,
  TRANSLATE = 2,
  CHAT = 3,
  VISION = 4,
  SEARCH = 5,
  TTS = 6,
  SCIENCE = 7,
};
inline constexpr size_t KINDS = 8;
// Group kinds of multi-field pages.
enum GroupKind : uint8_t { MUSIC = 0, DECISION = 1 };

// Per kind: 1 + the index of the example last written or shown, 0 when none. The index refers to
// the list of the language in force when it was stored.
inline std::array<std::atomic<uint64_t>, KINDS> LAST{};
namespace groups {
inline std::array<std::atomic<uint64_t>, 2> LAST{};
}

// The interface language the example placeholders were last made for: 0 none, 1 zh, 2 en.
inline std::atomic<uint8_t> PH_LANG{0};

// A table of groups as a feature's rows hold them: one span per group of M texts.
template <size_t N, size_t M>
constexpr std::array<std::span<const std::string_view>, N> groups_of(
    const std::string_view (&groups)[N][M]) {
  std::array<std::span<const std::string_view>, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = groups[i];
  return out;
}

// The list of kind `kind` in the given language (empty for an unknown kind).
std::span<const std::string_view> list(uint8_t kind, bool english);
// The groups of a group kind; each group has one text per input of its page.
std::span<const std::span<const std::string_view>> group_list(uint8_t group_kind, bool english);

// Nanoseconds since the epoch, 0 before it.
uint64_t clock_value();

// The index to pick from a list of `length`: never `avoid` when it is inside the list (and the
// list has another entry), otherwise the clock modulo the length.
size_t next_index(uint64_t clock, size_t length, std::optional<size_t> avoid);

// The example to write into an input holding `current`, recorded in LAST; none for an empty list.
std::optional<std::string> next_example(uint8_t kind, bool english, std::string_view current);
// The next group for a page whose first input holds `first`, recorded in groups::LAST.
std::vector<std::string> next_group(uint8_t group_kind, bool english, std::string_view first);

// "e.g. {e}" with an entry chosen by the clock, recording it in LAST; none for an empty list.
std::optional<std::string> pick_placeholder(uint8_t kind, bool english);

// The music prompt, decision question and decision options placeholders (the options bare).
std::array<std::string, 3> group_placeholders(bool english);

}  // namespace vestral_desktop::app::examples
