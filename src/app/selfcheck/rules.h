// Pure decisions of the storage self-check: the first volume chosen, whether the selected volume
// passed its checks, and the volume list after a drive was registered.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/selfcheck/state.h"

namespace vestral_desktop::app::selfcheck {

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

}  // namespace vestral_desktop::app::selfcheck

namespace vestral_desktop::app::selfcheck {

// What the self-check modal shows for one state: the memory verdict, the selected volume's
// verdict (none while a check runs or the volume checks are incomplete), whether the download
// control takes clicks, and the one hint line under it (a text key, none when no hint applies).
struct ModalView {
  bool memory_ok = false;
  std::optional<std::vector<std::string>> volume_result;
  bool volume_failed = false;
  bool download_enabled = false;
  std::optional<std::string_view> hint;
};
ModalView modal_view(const SelfCheckState& s);

enum class Marker { Pending, Passed, Failed };
// A pending check shows as pending even when the engine also set its `ok`.
Marker marker_of(const SelfCheckItem& check);

// The failure messages of a volume: empty ones dropped, repeats kept once in first-seen order,
// one per line.
std::string failure_text(const std::vector<std::string>& failures);

// Decimal gigabytes: no decimals from 1 GB up, one decimal below ("250", "0.4", "0.0").
std::string gigabytes(uint64_t bytes);

// The text key of a volume's status tag (for volumes that are not online).
std::string_view volume_status_key(std::string_view status);

}  // namespace vestral_desktop::app::selfcheck
