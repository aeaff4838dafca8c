// Fail-safe start: the start-up failure report (a note tagged "启动" in desktop.log), the
// graphics preflight, and the core of the first-frame watchdog that ends a client whose window
// never drew. The program entry calls preflight/report; the shell arms the watchdog once the main
// window is open and sets the settled flag on the first frame or on close-to-tray.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dessaro_safe::fail {

// Seconds the main window has to draw its first frame.
inline constexpr uint64_t FIRST_FRAME_SECS = 15;

// Notes "起不来：{message}" with the tag "启动" (standard error without a data root).
void report(const std::optional<std::filesystem::path>& data_root, std::string_view message);

// Nothing when at least one graphics device is usable, else the message to report.
std::optional<std::string> preflight(int64_t devices);

// Why the client cannot show a window and what to do, for a start where no display could be
// opened: `display` and `wayland_display` are the values of DISPLAY and WAYLAND_DISPLAY (null or
// empty when unset). In both languages, as the language preference is not read yet.
std::string no_display(const char* display, const char* wayland_display);

// Nothing when the window has settled, else the timeout message for `secs`.
std::optional<std::string> timed_out(bool settled, uint64_t secs);

// Starts a detached thread that sleeps `secs`, then, unless `settled` is set by then, reports the
// timeout and ends the process at once with status 1. `settled` must live for the whole process.
void arm_watchdog(std::optional<std::filesystem::path> data_root, const std::atomic<bool>& settled,
                  uint64_t secs = FIRST_FRAME_SECS);

}  // namespace dessaro_safe::fail
