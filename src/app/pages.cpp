/*
 * Answers every question from the numbers passed in and keeps no state. Numbers below 16 are
 * workspace pages, where several share one screen; the named constants lie above them. A target is
 * folded first, then compared with the page on screen through its group.
 */
#include "app/pages.h"

namespace vestral_desktop::app::pages {

uint8_t fold(uint8_t target) {
  switch (target) {
    case 6:
      return 3;
    case 9:
      return 2;
    case 10:
    case 11:
      return 1;
    case 13:
      return 7;
    case 14:
    case 15:
      return 8;
    default:
      return target;
  }
}

Group group_of(uint8_t page) {
  if (page < 16) return Group::Workspace;
  switch (page) {
    case ENGINE:
      return Group::Engine;
    case CAPABILITIES:
      return Group::Capabilities;
    case MODELS:
      return Group::Models;
    case FINETUNE:
      return Group::Finetune;
    case INTEGRATIONS:
      return Group::Integrations;
    case ACCOUNT:
      return Group::Account;
    case SETTINGS:
      return Group::Settings;
    default:
      return Group::None;
  }
}

// `to` must already be folded: from 3 to an unfolded 6 answers false, though 6 opens page 3.
// Outside the workspace the group alone decides.
bool same_page(uint8_t from, uint8_t to) {
  const Group g = group_of(from);
  if (g != group_of(to)) return false;
  return g != Group::Workspace || from == to;
}

// For 0 to 15 the table gives the same answers as fold, so a new sub-page has to be entered in
// both.
uint8_t root_capability(uint8_t page) {
  static constexpr std::array<uint8_t, 16> ROOTS{0, 1, 2, 3, 4, 5, 3, 7, 8, 2, 1, 1, 12, 7, 8, 8};
  return page < 16 ? ROOTS[page] : page;
}

std::optional<Input> route_input(uint8_t page, uint8_t active_pane) {
  switch (page) {
    case 0:
      return Input::TranslateSource;
    case 2:
      return active_pane == 1 ? std::optional(Input::VisionQuestion) : std::nullopt;
    case 3:
      return Input::ChatMessage;
    case 4:
      return Input::WriteText;
    case 5:
      return Input::SearchQuery;
    case 7:
      return active_pane == 2 ? std::optional(Input::ScienceMessage) : std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace vestral_desktop::app::pages
