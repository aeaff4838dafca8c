// The client's application object: every event the event loop hands out (timers, queued calls,
// input, paint) is delivered inside a catch, so an exception a handler or slot lets through is
// logged and ends that one event, not the window with everything the user had on it.
#pragma once

#include <QApplication>

namespace vestral_desktop::app {

class GuardedApplication : public QApplication {
 public:
  GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace vestral_desktop::app
