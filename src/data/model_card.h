// The model card of a catalog entry (`card`): strengths, skills and two links. Filled by the
// catalog parser and stored unchanged in the catalog model; the model library displays it.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace data {

struct ModelCard {
  // 1 to 3 texts, trimmed and not empty.
  std::vector<std::string> strengths;
  // Label keys ("models.skill.coding"), at most two, in the order of the skill table.
  std::vector<std::string> skills;
  std::optional<std::string> homepage;
  std::optional<std::string> license_url;

  // A card's members as a catalog reader takes them from the JSON, before any rule of the card:
  // both readers (this one and the fast catalog reader) fill it and leave the rules to `kept`.
  struct Read {
    // The text elements of "strengths", untrimmed, and how many elements the array had in all
    // (0 when "strengths" is no array).
    std::vector<std::string> strengths;
    size_t strength_elements = 0;
    // The text elements of "skills" (none when it is no array).
    std::vector<std::string> skills;
    std::optional<std::string> homepage;
    std::optional<std::string> license_url;
  };

  // None when the value is not an object; members of the wrong type count as missing. The card
  // read is then kept only as `kept` allows.
  static std::optional<ModelCard> from_wire(const nlohmann::json& value);
  // The card when it can be shown whole: 1 to 3 strengths, every one a text with something
  // besides white space (stored trimmed), and a homepage and a licence that are both web links
  // (`is_web_link`); none otherwise. Skills are mapped through the skill table; others are
  // dropped.
  static std::optional<ModelCard> kept(Read read);

  bool operator==(const ModelCard&) const = default;
};

// A text without white space holding "://" not followed by "/", "?" or "#", with the scheme http
// or https and a host that is not empty.
bool is_web_link(std::string_view text);

}  // namespace data
