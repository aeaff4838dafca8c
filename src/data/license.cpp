/*
 * Builds a licence record from a catalog value, treating blank texts as missing and storing the
 * others trimmed. from_wire settles the name and mark first, since together they decide whether
 * there is a record at all; the remaining members are optional.
 */
#include "data/license.h"

#include <nlohmann/json.hpp>

#include "data/json_read.h"
#include "data/text.h"

namespace data::license {
namespace {

using nlohmann::json;

std::optional<std::string> visible_trimmed(const json& obj, std::string_view key) {
  const auto s = json_read::str(obj, key);
  if (!s || !text::has_visible(*s)) return std::nullopt;
  return std::string(text::trim(*s));
}

std::vector<std::string> trimmed_points(const json& obj, std::string_view key) {
  std::vector<std::string> out;
  for (const std::string& p : json_read::str_list_or_empty(obj, key))
    if (text::has_visible(p)) out.emplace_back(text::trim(p));
  return out;
}

// A missing or unknown mark gives Plain, so it never makes a record fail.
LicenseMark mark_of(const json& obj) {
  const auto m = json_read::str(obj, "mark");
  if (m == "none") return LicenseMark::None;
  if (m == "nonCommercial") return LicenseMark::NonCommercial;
  return LicenseMark::Plain;
}

}  // namespace

std::optional<License> License::from_wire(const json& value) {
  if (!value.is_object()) return std::nullopt;
  License l;
  // A blank name falls back to the id, which may itself trim to nothing; the test below catches
  // that.
  if (auto name = visible_trimmed(value, "name"))
    l.name = std::move(*name);
  else if (auto id = json_read::str(value, "id"))
    l.name = std::string(text::trim(*id));
  l.mark = mark_of(value);
  if (l.name.empty() && l.mark != LicenseMark::NonCommercial) return std::nullopt;

  l.caveat = visible_trimmed(value, "caveat");
  auto zh = visible_trimmed(value, "tierLabel");
  auto en = visible_trimmed(value, "tierLabelEn");
  // The label is kept only with both languages present; one alone is dropped.
  if (zh && en) l.tier_label = std::make_pair(std::move(*zh), std::move(*en));
  // Either source sets the flag, so a "nonCommercial" tier can go with a Plain mark.
  l.non_commercial =
      json_read::str(value, "tier") == "nonCommercial" || l.mark == LicenseMark::NonCommercial;
  // Each list drops its blank entries on its own, so equal indexes in the two lists need not
  // match.
  l.points = trimmed_points(value, "points");
  l.points_en = trimmed_points(value, "pointsEn");
  return l;
}

}  // namespace data::license
