#include "data/models_view.h"

#include <algorithm>

#include "data/catalog_model.h"
#include "data/text.h"

namespace data::models_view {
namespace {

std::string ident_form(std::string_view s) {
  std::string kept;
  kept.reserve(s.size());
  for (char c : s)
    if (c != '-' && c != '_') kept.push_back(c);
  return text::to_lower(kept);
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The family as the catalog's own ids spell it ("nova3" -> "Nova3"), else as given.
std::string written_family(std::span<const CatalogModel> catalog, const std::string& family) {
  const size_t n = text::char_count(family);
  for (const CatalogModel& m : catalog) {
    if (m.derived || !text::ascii_iequal(m.family, family)) continue;
    const auto id_chars = text::chars(m.id);
    size_t bytes = 0;
    for (size_t i = 0; i < std::min(n, id_chars.size()); ++i) bytes += id_chars[i].size();
    std::string_view prefix(m.id.data(), bytes);
    while (!prefix.empty() && (prefix.back() == '-' || prefix.back() == '_'))
      prefix.remove_suffix(1);
    if (ident_eq(prefix, family)) return std::string(prefix);
  }
  return family;
}

std::string written_tier(std::string_view tier) {
  const bool version = tier.size() > 1 && (tier[0] == 'v' || tier[0] == 'V') &&
                       std::all_of(tier.begin() + 1, tier.end(), ascii_digit);
  if (version) return text::ascii_lower(tier);
  if (std::all_of(tier.begin(), tier.end(), ascii_letter)) {
    std::string out = text::ascii_lower(tier);
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
  }
  return text::to_upper(tier);
}

}  // namespace

bool ident_eq(std::string_view a, std::string_view b) { return ident_form(a) == ident_form(b); }

std::string family_display_name(std::span<const CatalogModel> catalog, const CatalogModel& model) {
  if (model.display_title && text::has_visible(*model.display_title))
    return std::string(text::trim(*model.display_title));
  if (model.family.empty() || model.tier.empty()) return model.id;
  return written_family(catalog, model.family) + "-" + written_tier(model.tier);
}

}  // namespace data::models_view
