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
  std::vector<std::string> strengths;
  std::vector<std::string> skills;
  std::optional<std::string> homepage;
  std::optional<std::string> license_url;

  // None when the value is not an object; members of the wrong type count as missing. The card
  // read is then kept only as `kept` allows.
  static std::optional<ModelCard> from_wire(const nlohmann::json& value);
  // The card when it can be shown whole: 1 to 3 strengths, and a homepage and a licence that are
  // both web links (`is_web_link`); none otherwise.
  static std::optional<ModelCard> kept(ModelCard card);

  bool operator==(const ModelCard&) const = default;
};

// A text without white space holding "://" not followed by "/", "?" or "#", with the scheme http
// or https and a host that is not empty.
bool is_web_link(std::string_view text);

}  // namespace data
