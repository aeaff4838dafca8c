// The capability workspace's tables: the running test behind a sub-ability tab's busy dot, and
// the clear steps of a capability page with the test that disables its clear button. Each feature
// adds its rows in its own rows.cpp; the frame, the tab strip and the clear operation only read
// these tables. The workspace's own rows (its popups' click-away layer) are in rows.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "app/core/feature_rows.h"
#include "app/core/records.h"
#include "app/core/tables.h"

namespace vestral_desktop::app {
class Desktop;
}

namespace vestral_desktop::app::capability {

// The tables the features' rows make up, gathered by the shell.
using app::busy_rows;
using app::BusyRow;
using app::clear_rows;
using app::ClearPlace;
using app::ClearRow;

// Row lookups; a tab without a row is never busy. Every capability has its clear row; one whose
// place is None draws no button and is never disabled.
bool sub_busy(const Desktop& d, std::string_view sub_id);
const ClearRow& clear_row(data::domain::Domain feature);
bool clear_disabled(const Desktop& d, data::domain::Domain feature);

}  // namespace vestral_desktop::app::capability
