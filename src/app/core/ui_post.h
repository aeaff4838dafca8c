// Handing a step to the UI thread from a thread of a feature's own (a stream reader, a job's
// worker): it runs there only while the state still exists and the client is not closing. Steps
// posted from one thread arrive in the order they were posted. A step that throws is logged with
// the place that posted it, and the window goes on.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <shared_mutex>
#include <source_location>
#include <utility>

#include "app/core/background.h"

namespace vestral_desktop::app {

template <typename Step>
void post_to_ui(QPointer<Desktop> weak, Step step,
                std::source_location where = std::source_location::current()) {
  std::shared_lock lock(POST_LOCK);
  if (POSTING_CLOSED || !QCoreApplication::instance()) return;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [weak, step = std::move(step), where] {
        edge::guarded("posted step", where, [&] {
          if (!weak.isNull()) step(*weak);
        });
      },
      Qt::QueuedConnection);
}

}  // namespace vestral_desktop::app
