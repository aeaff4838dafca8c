// Pure decisions of the writing page and its model slots: the model a mode runs, the text a run
// sends, where an error line goes, what the page paints from the state, and the words of the slot
// views (shown model, waiting note, size and host-block texts of a picker row).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/records.h"
#include "app/write/state.h"
#include "data/write_slots.h"
#include "serve/import_calls.h"

namespace vestral_desktop::app::write {

using data::write_mode::WriteMode;

// With loaded defaults: the run model of the mode's writing slot (no fallback to the catalog).
// Otherwise the first catalog model that fits the mode.
std::optional<std::string> run_model(const data::engine_defaults::EngineDefaults& defaults,
                                     std::span<const data::CatalogModel> catalog, WriteMode mode);

// Whether any catalog model can serve the mode at all: the page's missing-model note and its
// inert run label depend on this alone, not on the mode's slot.
bool any_model_fits(std::span<const data::CatalogModel> catalog, WriteMode mode);

// The catalog model's system text; none for a model the catalog does not know.
std::optional<std::string> system_text(std::span<const data::CatalogModel> catalog,
                                       std::string_view model);

// Every trailing line feed goes, then exactly one is added; nothing else changes.
std::string prepare_text(std::string_view text);

// One row of the proofreading changes: each non-empty side in corner brackets, an empty one as
// the "(nothing)" text, joined by an arrow.
std::string edit_row(const data::write_mode::WriteOutcome::Edit& edit);

inline constexpr size_t EDIT_ROWS = 12;

// The answer line: a text key (placeholder or busy), or empty to show the output itself.
std::string_view answer_key(const WriteState& s);
// The text key of a result note and whether it is a warning; empty for Edits.
struct NoteLook {
  std::string_view key;
  bool warning = false;
};
NoteLook note_look(data::write_mode::WriteOutcome::Kind kind);

bool show_truncated(const WriteState& s);
bool show_readout(const WriteState& s);
bool show_typeset_handoff(const WriteState& s);
bool show_slide_actions(const WriteState& s);

// ---- Slots ----

// The model a slot shows: its pending model, else the model it runs.
std::optional<std::string> shown_model(const data::write_slots::SlotRow& row);
bool shown_not_downloaded(const data::write_slots::SlotRow& row);
// The slot holds the user's own pick: set in the config and not the recommendation.
bool user_pick(const data::engine_defaults::SlotPick& pick);

// The waiting note under a slot with a pending choice; `run_name` is the running model's label.
std::optional<std::string> waiting_note(const data::write_slots::SlotRow& row,
                                        const std::optional<std::string>& run_name);

// "1.2GB", "350MB", "12KB"; empty for 0 bytes.
std::string size_text(uint64_t bytes);

// The state text key of a picker row that cannot be chosen or is not installed; empty otherwise.
std::string_view picker_state_key(const data::CatalogModel* model, bool runnable, bool installed);

// The models the speech page offers as the speech-synthesis default: the "tts" slot's choices, in
// order, each named by the imported model of that id or by the id itself. Empty when there is no
// such slot or it already runs a model.
std::vector<std::pair<std::string, std::string>> tts_default_choices(
    const data::engine_defaults::EngineDefaults& defaults,
    std::span<const serve::finetune::ImportedModel> imported);

}  // namespace vestral_desktop::app::write
