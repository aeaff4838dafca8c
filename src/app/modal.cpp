/*
 * Finds the uppermost open dialog and gives each kind its element id.
 */
#include "app/modal.h"

namespace vestral_desktop::modal {

std::optional<Modal> topmost(const OpenSet& open) {
  // Places come from STACKING, flags from the kind's value: with Bench (4) and Notice (3) both
  // open, the walk from the back meets Notice first.
  for (auto it = STACKING.rbegin(); it != STACKING.rend(); ++it)
    if (open[static_cast<size_t>(*it)]) return *it;
  return std::nullopt;
}

const char* id_of(Modal kind) {
  switch (kind) {
    case Modal::Params:
      return "modal-params";
    case Modal::Import:
      return "modal-import";
    case Modal::SelfCheck:
      return "modal-selfcheck";
    case Modal::Notice:
      return "modal-notice";
    case Modal::Bench:
      return "modal-bench";
  }
  return "modal";
}

}  // namespace vestral_desktop::modal
