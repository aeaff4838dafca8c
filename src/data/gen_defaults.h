// The pure rules of the generation defaults: the DNA page's three parameter boxes with their
// engine names and built-in defaults, and the rule that applies engine values to a box only while
// it still shows the built-in default or the value last applied. The reload itself lives with the
// `Desktop` state, which calls these once per box.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace data::gen_defaults {

struct DnaBox {
  std::string_view param;    // the engine's parameter name
  std::string_view builtin;  // the box's text before any engine value
};

// In the order of the DNA page's boxes: maximum bases, temperature, seed.
inline constexpr std::array<DnaBox, 3> DNA_BOXES{{
    {"max-bases", "600"},
    {"temperature", "1"},
    {"seed", "0"},
}};

using ParamPairs = std::span<const std::pair<std::string, std::string>>;

// The value of the first pair named `param`.
std::optional<std::string> stored_value(ParamPairs params, std::string_view param);

// The text to put into the box, or none to leave it as the user has it.
std::optional<std::string> dna_box_update(std::string_view current, std::string_view builtin,
                                          const std::optional<std::string>& applied,
                                          const std::optional<std::string>& stored);

struct DnaBoxSync {
  std::optional<std::string> new_text;  // set the box to this
  std::optional<std::string> applied;   // the box's new last-applied value
};

// One box of a sync: what to write into it and what it now counts as applied. A box the user
// has changed keeps its text and its old applied value.
DnaBoxSync sync_dna_box(const DnaBox& box, std::string_view current,
                        const std::optional<std::string>& applied, ParamPairs params);

}  // namespace data::gen_defaults
