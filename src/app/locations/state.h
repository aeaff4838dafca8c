// The data folder and export location as the engine reports them, and the export row's
// controls. Changed only by LocationsOps.
#pragma once

#include <optional>
#include <string>

#include "serve/config_calls.h"
#include "texts/message.h"

namespace vestral_desktop::app {

struct LocationsState {
  std::optional<serve::LocationsInfo> info;  // the last successful reading; never cleared
  std::optional<i18n::Message> error;        // worded when shown
  bool gear_open = false;                    // the export row shows "change" and "reset"
  bool busy = false;                         // a choose-and-apply or a reset runs
};

}  // namespace vestral_desktop::app
