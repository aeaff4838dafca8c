/*
 * Binds Ctrl+Q to one callback and a named action without a key to another, both owned by the
 * window.
 */
#include "views/quit_keys.h"

#include <QAction>
#include <QShortcut>
#include <QTimer>

namespace vestral_desktop::views {

void bind_quit_keys(QWidget& window, std::function<void()> quit_now,
                    std::function<void()> quit_all) {
  auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), &window);
  quit->setObjectName("vestral::Quit");
  // Works from any window of the application, not only when `window` has the focus.
  quit->setContext(Qt::ApplicationShortcut);
  QObject::connect(quit, &QShortcut::activated, &window,
                   [quit_now = std::move(quit_now)] { quit_now(); });
  auto* all = new QAction(&window);
  all->setObjectName("vestral::QuitAll");
  window.addAction(all);
  // The zero timer runs the callback from the event loop, after the action's trigger has returned.
  QObject::connect(all, &QAction::triggered, &window,
                   [quit_all = std::move(quit_all)] { QTimer::singleShot(0, quit_all); });
}

}  // namespace vestral_desktop::views
