#include "data/models_view.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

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

// The family as `m`'s own id spells it ("nova3-4b-chat" for the family "NOVA3" gives "nova3"):
// the id's first characters, as many as the family has, without trailing separators, when they
// name the family; none otherwise.
std::optional<std::string_view> spelled_by_id(const CatalogModel& m) {
  const size_t n = text::char_count(m.family);
  size_t bytes = 0;
  size_t taken = 0;
  for (; taken < n && bytes < m.id.size(); ++taken) {
    // A byte that starts no valid sequence counts as a character of its own, as `chars` counts.
    const auto c = dessaro_core::text::first_char(std::string_view(m.id).substr(bytes));
    bytes += c ? c->second : 1;
  }
  std::string_view prefix(m.id.data(), bytes);
  while (!prefix.empty() && (prefix.back() == '-' || prefix.back() == '_')) prefix.remove_suffix(1);
  if (!ident_eq(prefix, m.family)) return std::nullopt;
  return prefix;
}

// The spelling of each wanted family (keys in ASCII lower case) by the first non-derived model of
// the catalog whose id spells it; one walk of the catalog for all of them.
void spell_families(std::span<const CatalogModel> catalog,
                    std::unordered_map<std::string, std::optional<std::string>>& wanted) {
  size_t open = wanted.size();
  for (const CatalogModel& m : catalog) {
    if (open == 0) return;
    if (m.derived) continue;
    const auto it = wanted.find(text::ascii_lower(m.family));
    if (it == wanted.end() || it->second) continue;
    if (const auto spelled = spelled_by_id(m)) {
      it->second = std::string(*spelled);
      --open;
    }
  }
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

std::vector<std::string> family_display_names(std::span<const CatalogModel> catalog,
                                              std::span<const CatalogModel* const> models) {
  const auto titled = [](const CatalogModel& m) {
    return m.display_title && text::has_visible(*m.display_title);
  };
  const auto plain = [](const CatalogModel& m) { return m.family.empty() || m.tier.empty(); };
  std::unordered_map<std::string, std::optional<std::string>> spelling;
  for (const CatalogModel* m : models)
    if (!titled(*m) && !plain(*m)) spelling.try_emplace(text::ascii_lower(m->family));
  spell_families(catalog, spelling);

  std::vector<std::string> out;
  out.reserve(models.size());
  for (const CatalogModel* m : models) {
    if (titled(*m)) {
      out.emplace_back(text::trim(*m->display_title));
    } else if (plain(*m)) {
      out.push_back(m->id);
    } else {
      const auto& spelled = spelling.at(text::ascii_lower(m->family));
      out.push_back((spelled ? *spelled : m->family) + "-" + written_tier(m->tier));
    }
  }
  return out;
}

std::string family_display_name(std::span<const CatalogModel> catalog, const CatalogModel& model) {
  const CatalogModel* one[] = {&model};
  return std::move(family_display_names(catalog, one).front());
}

}  // namespace data::models_view
