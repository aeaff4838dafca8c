// The conversation workspaces (chat, vision, science) as far as the shell knows them: the active
// pane, whether each pane's history list is open, and the short failure mark of an export
// control. Changed only by ConvoOps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "nav/page.h"

namespace vestral_desktop::app {

struct ConvoState {
  nav::Pane active = nav::Pane::Chat;
  std::array<bool, nav::PANE_COUNT> history_open{};
  // The element id of the export control whose export just failed; cleared after a moment.
  std::optional<std::string> export_failed;
  std::uint64_t export_flash_seq = 0;
};

}  // namespace vestral_desktop::app
