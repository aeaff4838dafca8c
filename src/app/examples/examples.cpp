/*
 * Chooses example texts for the page inputs from the registered example rows, using the clock as
 * the source of variety. Each choice goes through next_index and is stored in LAST or groups::LAST
 * as index + 1. next_example and next_group read that record back, so that asking again gives a
 * different entry where the list has more than one.
 */
#include "app/examples/examples.h"

#include <chrono>

#include "app/core/tables.h"
#include "texts/i18n.h"

namespace vestral_desktop::app::examples {

namespace {

using SV = std::string_view;

std::optional<size_t> index_of(std::span<const SV> entries, std::string_view text) {
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i] == text) return i;
  return std::nullopt;
}

std::optional<size_t> stored(const std::atomic<uint64_t>& last) {
  const uint64_t v = last.load();
  if (v == 0) return std::nullopt;
  // Undoes the + 1 of the writers, which leaves 0 free to mean that nothing was shown yet.
  return size_t(v - 1);
}

}  // namespace

std::span<const SV> list(uint8_t kind, bool english) {
  // An unknown kind yields an empty list, and callers that return on empty therefore never index
  // LAST with it.
  if (kind >= KINDS) return {};
  for (const ExampleRow& row : example_rows())
    if (row.list == kind) return english ? row.en : row.zh;
  return {};
}

std::span<const std::span<const SV>> group_list(uint8_t group_kind, bool english) {
  if (group_kind >= groups::LAST.size()) return {};
  for (const ExampleGroupRow& row : example_group_rows())
    if (row.group == group_kind) return english ? row.en : row.zh;
  return {};
}

uint64_t clock_value() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before the epoch gives a negative count, which the unsigned cast would turn into a
  // huge number.
  return ns > 0 ? uint64_t(ns) : 0;
}

// Draws from one entry fewer and steps over `avoid`. With length 5 and avoid 2, the clock modulo 4
// gives 0 to 3; 0 and 1 stay, 2 and 3 become 3 and 4, so 2 cannot come up. An `avoid` beyond the
// list is ignored, which matters because the stored index is shared by both languages and their
// lists may differ in length.
size_t next_index(uint64_t clock, size_t length, std::optional<size_t> avoid) {
  if (length == 0) return 0;
  // A one-entry list has nothing else to offer (and n − 1 would be a division by zero).
  if (avoid && *avoid < length && length > 1) {
    const size_t r = size_t(clock % (length - 1));
    return r >= *avoid ? r + 1 : r;
  }
  return size_t(clock % length);
}

std::optional<std::string> next_example(uint8_t kind, bool english, std::string_view current) {
  const auto entries = list(kind, english);
  if (entries.empty()) return std::nullopt;
  // The text now in the input takes precedence; the remembered index counts only when that text is
  // not one of the examples, for instance after the user edited it.
  std::optional<size_t> avoid = index_of(entries, current);
  if (!avoid) avoid = stored(LAST[kind]);
  const size_t r = next_index(clock_value(), entries.size(), avoid);
  LAST[kind] = r + 1;
  return std::string(entries[r]);
}

std::vector<std::string> next_group(uint8_t group_kind, bool english, std::string_view first) {
  const auto all = group_list(group_kind, english);
  if (all.empty()) return {};
  std::optional<size_t> avoid;
  // A group is recognised by its first text alone, and the search stops at the first match.
  for (size_t i = 0; i < all.size() && !avoid; ++i)
    if (!all[i].empty() && all[i][0] == first) avoid = i;
  if (!avoid) avoid = stored(groups::LAST[group_kind]);
  const size_t r = next_index(clock_value(), all.size(), avoid);
  groups::LAST[group_kind] = r + 1;
  return {all[r].begin(), all[r].end()};
}

std::optional<std::string> pick_placeholder(uint8_t kind, bool english) {
  const auto entries = list(kind, english);
  if (entries.empty()) return std::nullopt;
  // Nothing is avoided here, so the same placeholder may come up twice in a row; recording it
  // still lets next_example move on from it.
  const size_t i = next_index(clock_value(), entries.size(), std::nullopt);
  LAST[kind] = i + 1;
  return i18n::trf("cap.example_placeholder", {{"e", entries[i]}});
}

std::array<std::string, 3> group_placeholders(bool english) {
  const auto music = group_list(MUSIC, english);
  const size_t b = next_index(clock_value(), music.size(), std::nullopt);
  groups::LAST[MUSIC] = b + 1;
  const auto decision = group_list(DECISION, english);
  const size_t d = next_index(clock_value(), decision.size(), std::nullopt);
  groups::LAST[DECISION] = d + 1;
  return {i18n::trf("cap.example_placeholder", {{"e", music[b][0]}}),
          i18n::trf("cap.example_placeholder", {{"e", decision[d][1]}}),
          std::string(decision[d][2])};
}

}  // namespace vestral_desktop::app::examples
