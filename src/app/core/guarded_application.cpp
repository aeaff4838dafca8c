/*
 * Wraps Qt's event delivery in a catch-all that logs the event type, the receiver's class and the
 * exception's words.
 */
#include "app/core/guarded_application.h"

#include <spdlog/spdlog.h>

#include <QEvent>
#include <exception>

#include "app/core/background.h"

namespace vestral_desktop::app {

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    const std::string what = edge::what_of(std::current_exception());
    try {
      spdlog::error("event {} for {} ended in an exception: {}", int(event->type()),
                    receiver ? receiver->metaObject()->className() : "nothing", what);
    } catch (...) {  // NOLINT(bugprone-empty-catch): the log itself failing ends nothing either
    }
    // Tells the caller the event was not handled, since its handler never finished.
    return false;
  }
}

}  // namespace vestral_desktop::app
