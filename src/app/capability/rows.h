// The rows each feature registers with the capability workspace: the running test behind a
// sub-ability tab's busy dot, and the clear steps of a capability page with the test that
// disables its clear button. A feature that lands adds its rows in rows.cpp; the frame, the tab
// strip and the clear operation only read these tables.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "app/core/records.h"

namespace vestral_desktop::app {
class Desktop;
}

namespace vestral_desktop::app::capability {

// A tab (by its sub-ability id) shows the busy dot while `busy` holds.
struct BusyRow {
  std::string_view sub_id;
  bool (*busy)(const Desktop& d);
};

// Where a capability's clear button stands: in the page frame above the body, in the page's own
// body (the writing page beside Copy, the search page in its panel), or nowhere (the conversation
// pages clear their conversations themselves, research has nothing to clear).
enum class ClearPlace : uint8_t { None, Frame, Body };

// A capability's clear: where its button stands, what the click empties and stops, in order, and
// the rule that keeps the button inert while the feature's own run must not be cut short. A row
// with a button has both functions; a row without one has no disabled rule and may still clear
// (vision empties the OCR results it shares with its sibling tab). The table is checked when it
// compiles, so no button can be drawn that clears nothing or never waits.
struct ClearRow {
  data::domain::Domain feature;
  ClearPlace place;
  void (*clear)(Desktop& d);
  bool (*disabled)(const Desktop& d);
};

std::span<const BusyRow> busy_rows();
std::span<const ClearRow> clear_rows();

// Row lookups; a tab without a row is never busy. Every capability has its clear row; one whose
// place is None draws no button and is never disabled.
bool sub_busy(const Desktop& d, std::string_view sub_id);
const ClearRow& clear_row(data::domain::Domain feature);
bool clear_disabled(const Desktop& d, data::domain::Domain feature);

}  // namespace vestral_desktop::app::capability
