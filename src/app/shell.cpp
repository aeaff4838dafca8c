/*
 * Sends the window away on close and logs the time to the first drawn frame. Both share the
 * settled flag, so a window closed before its first frame logs no time.
 */
#include "app/shell.h"

#include <spdlog/spdlog.h>

#include "app/desktop.h"
#include "common/log.h"

namespace vestral_desktop::app::shell {

void close_to_tray(QWidget* window, Desktop* desktop, bool tray_available) {
  startup_fail::SETTLED = true;
  if (desktop) desktop->prepare_hide();
  if (window) {
    // Without a tray host nothing could show a hidden window again: minimise instead.
    if (tray_available)
      window->hide();
    else
      window->showMinimized();
  }
  dock::WINDOW_SHOWN = false;
}

void first_frame_drawn() {
  // The exchange reads and sets in one step, so only the first call gets past it.
  if (startup_fail::SETTLED.exchange(true)) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - PROCESS_START)
                      .count();
  kelvarn_common::log::logger("vestral_desktop::startup")
      ->debug("first frame drawn after {} ms", ms);
}

}  // namespace vestral_desktop::app::shell
