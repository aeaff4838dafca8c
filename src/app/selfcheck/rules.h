// Pure decisions of the storage self-check: the first volume chosen, whether the selected volume
// passed its checks, and the volume list after a drive was registered.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/selfcheck/state.h"

namespace vestral_desktop::app::selfcheck_rules {

// `placement`: the volume the engine's first check places the model on ("internal" or an id).
std::optional<std::string> default_volume_choice(
    const std::vector<serve::jobs::VolumeChoice>& volumes,
    const std::optional<std::string>& placement);

// Reasons the selected volume cannot be used; empty = usable; none = not decided yet.
std::optional<std::vector<std::string>> volume_failures(const std::vector<SelfCheckItem>& checks,
                                                        bool selected_is_internal);

// The list to offer after `registered` was added; none when a non-empty list lacks it.
std::optional<std::vector<serve::jobs::VolumeChoice>> volumes_after_register(
    std::vector<serve::jobs::VolumeChoice> listed, const serve::jobs::VolumeChoice& registered);

// Checks that depend on the volume go back to pending before a new volume check.
void reset_volume_checks(std::vector<SelfCheckItem>& checks);

std::vector<SelfCheckItem> items_of(const std::vector<serve::jobs::PreCheck>& checks);

}  // namespace vestral_desktop::app::selfcheck_rules
