#include "data/model_card.h"

#include <nlohmann/json.hpp>

#include "data/json_read.h"

namespace data {

std::optional<ModelCard> ModelCard::from_wire(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  ModelCard c;
  c.strengths = json_read::str_list_or_empty(value, "strengths");
  c.skills = json_read::str_list_or_empty(value, "skills");
  c.homepage = json_read::str(value, "homepage");
  c.license_url = json_read::str(value, "licenseUrl");
  return c;
}

}  // namespace data
