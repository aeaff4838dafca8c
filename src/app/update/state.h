// The self-update as far as the shell shows it: an installed version waiting for a restart and
// whether an update operation runs. Changed only by UpdateOps.
#pragma once

#include <optional>
#include <string>

namespace vestral_desktop::app {

struct UpdateState {
  std::optional<std::string> restart_pending;  // version installed and waiting for a restart
  bool busy = false;
};

}  // namespace vestral_desktop::app
