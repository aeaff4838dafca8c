// The one way the client ends. Every quit path (Ctrl+Q, the tray's two quit stages and their
// fallback, the quit-all action) calls quit_application(); main, once the event loop has returned,
// ends what still runs in the background with settle_background_work(). The window's own close
// button keeps hiding the window; only these paths end the program.
#pragma once

#include <chrono>
#include <functional>

namespace vestral_desktop::app::quit {

// What lets the main window really close (main passes MainWindow::allow_close).
void set_window_release(std::function<void()> release);

// Marks the client as quitting, lets the main window close and ends the event loop with status 0.
// Not QCoreApplication::quit(): that first asks every window to close and gives up as soon as one
// refuses, and the main window refuses by hiding to the tray, so nothing would end.
void quit_application();

// Whether quit_application has run.
bool quitting();

// After the event loop: kills and reaps every engine command still running, so a background task
// blocked on a hung tool returns, and waits up to `limit` for the thread pool's tasks. False when
// a task still runs then: the process must end without the application object's unlimited wait
// for the pool.
bool settle_background_work(std::chrono::milliseconds limit);

}  // namespace vestral_desktop::app::quit
