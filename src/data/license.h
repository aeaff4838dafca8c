// The terms a model's authors publish it under, as the catalog's `license` object carries them.
// Filled by the catalog parser; the model cards and the terms tooltip display it. It only
// describes the terms: nothing is granted or refused on its account.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace data::license {

enum class LicenseMark : uint8_t { None = 0, Plain = 1, NonCommercial = 2 };

struct License {
  std::string name;
  std::vector<std::string> points;
  std::vector<std::string> points_en;
  std::optional<std::string> caveat;
  std::optional<std::pair<std::string, std::string>> tier_label;  // (Chinese, English)
  bool non_commercial = false;
  LicenseMark mark = LicenseMark::Plain;

  // None when the value is no object, or has neither a name nor the non-commercial mark.
  static std::optional<License> from_wire(const nlohmann::json& value);

  bool operator==(const License&) const = default;
};

}  // namespace data::license
