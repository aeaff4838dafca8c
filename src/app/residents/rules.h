// Pure decisions around the resident models: which residents an unload-all targets and in what
// order, the card's status and size texts, when the card shows and when its buttons take clicks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "serve/status.h"
#include "texts/message.h"

namespace vestral_desktop::app::residents {

// Residents not already unloading, those serving no request first, the engine's order kept.
std::vector<std::string> unload_all_targets(
    const std::optional<std::vector<serve::Resident>>& list);

// "Loading", "Unloads after this request", "Working", "Idle {n} h", "Idle {n} min", "Just used".
std::string status_text(const serve::Resident& r);
// "4.2 GB": bytes / 1e9 to one decimal.
std::string size_text(uint64_t bytes);
// The size and the status joined by " · ", or the status alone.
std::string detail_text(const serve::Resident& r);

bool card_shown(bool up, const std::optional<std::vector<serve::Resident>>& list,
                const std::vector<i18n::Message>& note);
bool row_unload_enabled(const serve::Resident& r, bool unloading);

// The label of an id in the unload note: the catalog label, or the resident's model name when
// the catalog knows nothing better and the id is still resident.
std::string note_label(const std::string& id, const std::string& catalog_label,
                       const std::optional<std::vector<serve::Resident>>& list);

}  // namespace vestral_desktop::app::residents
