// The experimental host mode as the client sees it: the engine's switch, its summary of this
// computer, the warning confirmation and the busy flag of a write or measurement. Changed only by
// ExperimentalOps.
#pragma once

#include <optional>
#include <string>

#include "serve/experimental.h"
#include "texts/message.h"

namespace vestral_desktop::app {

struct ExperimentalState {
  std::optional<serve::experimental::HostView> host;
  std::optional<i18n::Message> error;
  bool loaded = false;  // the start-up read succeeded; the settings block shows nothing before
  bool enabled = false;
  bool confirming = false;
  bool busy = false;
};

}  // namespace vestral_desktop::app
