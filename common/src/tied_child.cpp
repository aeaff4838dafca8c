/*
 * Starts a child process that finds this process's id in KELVARN_PARENT_PID.
 */
#include "common/tied_child.h"

#include <unistd.h>

#include <string>

namespace vestral_desktop::tied_child {

std::expected<dessaro_core::process::Child, std::error_code> spawn_tied(
    dessaro_core::process::Command& command) {
  // Changes the caller's command, so the variable stays set on it afterwards.
  command.env("KELVARN_PARENT_PID", std::to_string(::getpid()));
  return dessaro_core::process::spawn(command);
}

}  // namespace vestral_desktop::tied_child

namespace vestral_desktop::autostart {

void cleanup_legacy() {}

}  // namespace vestral_desktop::autostart
