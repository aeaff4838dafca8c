// The conversation workspaces (chat, vision, science) as far as the shell knows them: the active
// pane and whether each pane's history list is open. Changed only by ConvoOps.
#pragma once

#include <array>

#include "nav/page.h"

namespace vestral_desktop::app {

struct ConvoState {
  nav::Pane active = nav::Pane::Chat;
  std::array<bool, nav::PANE_COUNT> history_open{};
};

}  // namespace vestral_desktop::app
