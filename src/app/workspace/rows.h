// The rows each feature registers with the capability workspace: the running test behind a
// sub-ability tab's busy dot, and the clear steps of a capability page with the test that
// disables its clear button. A feature that lands adds its rows in rows.cpp; the frame, the tab
// strip and the clear operation only read these tables.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "app/records.h"

namespace vestral_desktop::app {
class Desktop;
}

namespace vestral_desktop::app::workspace {

// A tab (by its sub-ability id) shows the busy dot while `busy` holds.
struct BusyRow {
  std::string_view sub_id;
  bool (*busy)(const Desktop& d);
};

// What the clear of a capability page empties and stops, in order. `disabled` (may be null)
// keeps the clear button inert while the feature's own run must not be cut short.
struct ClearRow {
  data::domain::Domain feature;
  void (*clear)(Desktop& d);
  bool (*disabled)(const Desktop& d);
};

std::span<const BusyRow> busy_rows();
std::span<const ClearRow> clear_rows();

// Row lookups; a tab or capability without a row is never busy and clears nothing.
bool sub_busy(const Desktop& d, std::string_view sub_id);
const ClearRow* clear_row(data::domain::Domain feature);
bool clear_disabled(const Desktop& d, data::domain::Domain feature);

}  // namespace vestral_desktop::app::workspace
