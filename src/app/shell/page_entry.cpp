// What entering a page starts (the refreshes that keep a page current when it is opened, one row
// per page from the feature that owns it) and the input each page focuses.
#include <optional>
#include <string_view>
#include <vector>

#include "app/core/desktop.h"
#include "app/core/tables.h"
#include "app/shell/features.h"

namespace vestral_desktop::app {

std::span<const PageEntryRow> page_entry_rows() {
  static const std::vector<PageEntryRow> ROWS = gathered(&FeatureRows::page_entries);
  return ROWS;
}

std::optional<std::string_view> page_focus_input(const Desktop& d) {
  static const std::vector<FocusRow> ROWS = gathered(&FeatureRows::focus);
  for (const FocusRow& row : ROWS)
    if (const auto id = row.input(d)) return id;
  return std::nullopt;
}

}  // namespace vestral_desktop::app
