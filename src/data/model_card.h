// The model card of a catalog entry (`card`): strengths, skills and two links. Filled by the
// catalog parser and stored unchanged in the catalog model; the model library displays it.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace data {

struct ModelCard {
  std::vector<std::string> strengths;
  std::vector<std::string> skills;
  std::optional<std::string> homepage;
  std::optional<std::string> license_url;

  // None when the value is not an object; members of the wrong type count as missing.
  static std::optional<ModelCard> from_wire(const nlohmann::json& value);

  bool operator==(const ModelCard&) const = default;
};

}  // namespace data
