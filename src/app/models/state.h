// The models library's shell-level state so far: the open popup and its confirmations, the
// imported model's capability picker, the card slot menu, and the page's side, tab, pages and
// unfolded cards. (A failed switch is
// the selection's switch error.) Changed only by ModelsOps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "app/core/records.h"

namespace vestral_desktop::app {

struct ModelsState {
  // The one open popup of the page: a row menu (by its key) or a dropdown of the discover
  // filters ("discover-installed", "discover-sort"); opening one closes the other.
  std::optional<std::string> model_popup;
  std::optional<std::string> confirm_remove;
  std::optional<std::string> imported_cap_picker;
  std::optional<std::string> card_slot_menu;

  // The page's own choices, kept for the life of the process: which side shows (none: mine,
  // never chosen), the stored my-models tab (0 in use, 1 downloaded, 2 custom) and its page, the
  // unfolded family cards and the one family card whose details are open (card keys).
  std::optional<bool> models_discover;
  std::optional<uint8_t> mine_tab;
  uint64_t mine_page = 0;
  std::set<std::string> expanded_families;
  std::optional<std::string> open_model_card;
};

}  // namespace vestral_desktop::app
