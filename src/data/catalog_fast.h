// The two readers behind `data::catalog::models_from_json`. The fast one reads the catalog
// document with simdjson's validating parser; the general one reads it with the JSON library every
// other parser of this folder uses. Both give the same models for every document; the fast one
// declines any document whose reading it cannot vouch for, and the general one then decides.
// Called by `models_from_json`; the tests compare the two.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "data/catalog_model.h"

namespace data::catalog {

// The models of a catalog document, or none when the document must go to the general reader:
// simdjson refused it (not JSON for simdjson, but maybe for the library: a byte-order mark, an
// integer wider than 64 bits, very deep nesting, a NUL after the document) or it writes "-0",
// which simdjson cannot tell from 0 but the library does not count as a non-negative integer.
std::optional<std::vector<data::CatalogModel>> models_from_json_fast(std::string_view bytes);

// The models of a catalog document read by the general JSON library alone.
std::vector<data::CatalogModel> models_from_json_general(std::string_view bytes);

}  // namespace data::catalog
