// The five dialogs that can lie over the window: their kinds, the stacking order they are drawn
// in and the order Escape closes them in. Which are open is always read from the feature states
// of Desktop; closing is Desktop::dismiss_modal.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace vestral_desktop::modal {

enum class Modal : uint8_t { Params = 0, Import = 1, SelfCheck = 2, Notice = 3, Bench = 4 };

// Drawn first to last; the terms notice lies on top of everything.
inline constexpr std::array<Modal, 5> STACKING{Modal::Params, Modal::Import, Modal::SelfCheck,
                                               Modal::Bench, Modal::Notice};

// Which kinds are open, indexed by the kind's value.
using OpenSet = std::array<bool, 5>;

inline bool any_open(const OpenSet& open) {
  for (bool o : open)
    if (o) return true;
  return false;
}

// The dialog Escape goes to: notice, benchmark, self-check, import, parameters.
std::optional<Modal> topmost(const OpenSet& open);

const char* id_of(Modal kind);

}  // namespace vestral_desktop::modal
