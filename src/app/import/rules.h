// Pure decisions of the import panel: which candidates may be chosen, which are pending, how the
// list splits into the main rows and the two folds, and the size the delete confirmation names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/import/state.h"

namespace vestral_desktop::app::import {

using serve::finetune::ImportCandidate;

bool selectable(const ImportCandidate& c);
bool pending(const ImportCandidate& c);
size_t pending_count(const std::vector<ImportCandidate>& list);

// The selected paths that still belong to a selectable candidate, in the set's order.
std::vector<std::string> selected_valid(const ImportState& s);

struct Groups {
  std::vector<const ImportCandidate*> main;
  std::vector<const ImportCandidate*> ignored;
  std::vector<const ImportCandidate*> rejected;
};
Groups groups(const std::vector<ImportCandidate>& list);

// Bytes the delete confirmation names: each listed path counted once, even when two candidates
// share it.
uint64_t move_total(const std::vector<ImportCandidate>& list,
                    const std::vector<std::string>& paths);

// The progress wording of a running batch, or empty.
std::string progress_text(const ImportState& s);

}  // namespace vestral_desktop::app::import
