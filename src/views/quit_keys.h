// The application-wide quit bindings of the main window: Ctrl+Q ("vestral::Quit") quits at once
// and leaves the engine running; the quit-all action ("vestral::QuitAll") runs the graceful quit
// after the current dispatch. Installed once by main.
#pragma once

#include <QWidget>
#include <functional>

namespace vestral_desktop::views {

void bind_quit_keys(QWidget& window, std::function<void()> quit_now,
                    std::function<void()> quit_all);

}  // namespace vestral_desktop::views
