// Shared pieces of the model library and model selection: the discover query and the name under
// which a catalog model is shown (`family_display_name`) with the identifier comparison it uses.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace data {
struct CatalogModel;
}

namespace data::models_view {

// The filter set of the discover view; copied by value into each request.
struct DiscoverQuery {
  std::string sort;
  std::optional<std::string> task;
  std::optional<std::string> memory;
  std::optional<std::string> installed;
  bool runnable = false;

  bool operator==(const DiscoverQuery&) const = default;
};

// True when the two strings name the same identifier: "-" and "_" are ignored and letter case
// does not count ("Nova-3" and "nova_3").
bool ident_eq(std::string_view a, std::string_view b);

// The display name of `model` ("Nova3-4B"), the family's spelling taken from the catalog.
std::string family_display_name(std::span<const CatalogModel> catalog, const CatalogModel& model);
// The display names of many models at once, in their order, with one walk of the catalog: a
// page over a large catalog names each of its models without a walk per model.
std::vector<std::string> family_display_names(std::span<const CatalogModel> catalog,
                                              std::span<const CatalogModel* const> models);

}  // namespace data::models_view
