// The capability workspace's tables gathered from the features' rows: the sub-ability tabs' busy
// dots and one clear per capability.
#include <array>
#include <vector>

#include "app/core/desktop.h"
#include "app/core/tables.h"
#include "app/shell/features.h"

namespace vestral_desktop::app {

std::span<const BusyRow> busy_rows() {
  static const std::vector<BusyRow> ROWS = gathered(&FeatureRows::busy);
  return ROWS;
}

std::span<const ClearRow> clear_rows() {
  using data::domain::ALL;
  static const std::array<ClearRow, ALL.size()> ROWS = [] {
    std::array<ClearRow, ALL.size()> rows;
    for (size_t i = 0; i < ALL.size(); ++i)
      rows[i] = {data::domain::Domain(i), ClearPlace::None, nullptr, nullptr};
    for (const ClearRow& row : gathered(&FeatureRows::clears)) rows[size_t(row.feature)] = row;
    return rows;
  }();
  return ROWS;
}

}  // namespace vestral_desktop::app
