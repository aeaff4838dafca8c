// The shell's process-wide flags and the window-level operations that are not feature state:
// closing to the tray, the first-frame mark, the quit actions. Called by main, the window and the
// tray host.
#pragma once

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <chrono>

namespace vestral_desktop::app {
class Desktop;
}

namespace vestral_desktop::dock {
// The application lives in the tray (set at start when the tray came up and hide_dock_icon is on).
inline std::atomic<bool> ALWAYS_MENU_BAR{false};
// Whether the main window is showing.
inline std::atomic<bool> WINDOW_SHOWN{true};
}  // namespace vestral_desktop::dock

namespace vestral_desktop::startup_fail {
// The start-up is over (first frame drawn, or the window hidden before it); the watchdog reads it.
inline std::atomic<bool> SETTLED{false};
}  // namespace vestral_desktop::startup_fail

namespace vestral_desktop::app::shell {

// The instant main() began, for the first-frame figure.
inline std::chrono::steady_clock::time_point PROCESS_START = std::chrono::steady_clock::now();

// The window's close request: settles the start-up, pauses what must pause, hides the window when
// a tray host shows the tray icon at this moment and minimises it otherwise (before the tray is up,
// or with no host on the session bus, nothing could show a hidden window again).
void close_to_tray(QWidget* window, Desktop* desktop);

// close_to_tray with the choice made by the caller: hidden when `hide`, else minimised.
void put_away(QWidget* window, Desktop* desktop, bool hide);

// Marks the first drawn frame: settles the start-up and logs the elapsed milliseconds (debug).
void first_frame_drawn();

// The main window once opened (the tray shows it again).
inline QPointer<QWidget> MAIN_WINDOW;

}  // namespace vestral_desktop::app::shell
