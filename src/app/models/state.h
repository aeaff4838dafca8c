// The models library's shell-level state so far: the open model popup and its confirmations,
// the imported model's capability picker, the card slot menu, the discover sort as the
// preferences left it, and the last capability-switch error. Changed only by ModelsOps.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "app/records.h"
#include "texts/message.h"

namespace vestral_desktop::app {

struct DiscoverSort {
  std::string sort = "added";
  bool descending = false;
  size_t page_index = 0;
};

struct ModelsState {
  std::optional<std::string> model_popup;
  std::optional<std::string> confirm_remove;
  std::optional<std::string> imported_cap_picker;
  std::optional<std::string> card_slot_menu;
  std::optional<i18n::Message> switch_err;
  std::optional<data::domain::Domain> switch_err_domain;
  DiscoverSort discover;
};

}  // namespace vestral_desktop::app
