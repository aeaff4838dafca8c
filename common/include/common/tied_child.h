// Tied children: long engine jobs carry the client's process id in KELVARN_PARENT_PID so the
// engine can tell they belong to a running client. Short commands never carry it (the engine
// client removes it). Also the start-up step that cleans a legacy autostart entry (nothing to do
// on this platform).
#pragma once

#include <expected>
#include <system_error>

#include "support/process.h"

namespace vestral_desktop::tied_child {

// Sets KELVARN_PARENT_PID to this process's id on the command (replacing any earlier change of
// it, which the command keeps for later starts) and starts it.
std::expected<dessaro_core::process::Child, std::error_code> spawn_tied(
    dessaro_core::process::Command& command);

}  // namespace vestral_desktop::tied_child

namespace vestral_desktop::autostart {

// Run at start-up; nothing to clean on this platform, so it takes no thread of its own.
void cleanup_legacy();

}  // namespace vestral_desktop::autostart
