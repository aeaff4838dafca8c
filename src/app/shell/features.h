// The feature table (shell/features.cpp) makes every feature the client has, in its order; the
// tear-down table orders the client's end. The Desktop reads both through core/tables.h.
#pragma once

#include <span>

#include "app/core/rows.h"
#include "app/core/tables.h"

namespace vestral_desktop::app {

std::span<const TearDownRow> tear_down_order();

}  // namespace vestral_desktop::app
