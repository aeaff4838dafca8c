// The music plan: which song lengths a run may have, how many versions it makes and which lyric
// languages the engine assumes or marks experimental. `parse_plan` reads the engine's answer to
// "--json music --plan" (on the work pool); `length_choices` derives the length buttons the page
// offers and the request accepts. Pure.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestral_desktop::app::music {

// In the order of the page's language buttons.
enum class MusicLang : uint8_t { Zh, En, Auto };
std::string_view lang_code(MusicLang lang);

struct MusicPlan {
  std::vector<std::string> experimental_languages;
  std::vector<uint32_t> choices;  // the engine's steps within the range; never empty
  uint32_t min_seconds = 0;
  uint32_t max_seconds = 0;
  uint32_t default_seconds = 30;
  uint32_t default_versions = 2;
  std::optional<MusicLang> default_lang;
  bool operator==(const MusicPlan&) const = default;
};

// A plan, or the error text to show (already words).
using PlanOutcome = std::expected<MusicPlan, std::string>;

// The reply is the last line of standard output that parses as JSON; without a plan or a message
// there, the last non-blank line of standard error, else the generic failure text.
PlanOutcome parse_plan(std::string_view out, std::string_view err);
// The numbers of "choices" that are whole and within the range, in reply order; the fixed steps
// when none is.
std::vector<uint32_t> parse_steps(const nlohmann::json& choices, uint32_t min_seconds,
                                  uint32_t max_seconds);
// The plan's steps and its default within the range, ascending, without repeats; the default
// clamped to the range when nothing is left.
std::vector<uint32_t> length_choices(const MusicPlan& plan);

}  // namespace vestral_desktop::app::music
