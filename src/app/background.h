// The one way background work reaches the Desktop state: the blocking part runs on Qt's global
// thread pool, the result is applied on the UI thread only while the state still exists and,
// when a check is given, while the operation's generation is still the current one. Every
// operation that calls the engine or touches files goes through `run_in_background`.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <type_traits>
#include <utility>

namespace vestral_desktop::app {

class Desktop;

// Results are posted to the application object; once main has closed posting (right before the
// application object goes) a late result is dropped instead.
inline std::shared_mutex POST_LOCK;
inline bool POSTING_CLOSED = false;
inline void close_posting() {
  std::unique_lock lock(POST_LOCK);
  POSTING_CLOSED = true;
}

// The pool that runs the client's blocking work (engine commands, files, parsing). Not Qt's global
// pool: Qt itself waits on that one from the UI thread (image scaling and conversion), so a hung
// engine command there would stall painting.
inline QThreadPool& work_pool() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;  // lives until the process ends: tasks may outlive main's objects
    p->setMaxThreadCount(std::max(8, QThread::idealThreadCount() * 2));
    return p;
  }();
  return *pool;
}

// Whether a result is still wanted when it arrives (for example a generation comparison).
using StillCurrent = std::function<bool(const Desktop&)>;

// Runs `work()` on the thread pool, then `apply(desktop, result)` on the UI thread unless the
// state is gone or `still_current` says the result was superseded.
template <typename Work, typename Apply>
void run_in_background(Desktop* desktop, Work work, Apply apply, StillCurrent still_current = {}) {
  using Result = std::invoke_result_t<Work&>;
  QPointer<Desktop> weak(desktop);
  work_pool().start([weak, work = std::move(work), apply = std::move(apply),
                     still_current = std::move(still_current)]() mutable {
    auto result = std::make_shared<Result>(work());
    std::shared_lock lock(POST_LOCK);
    if (POSTING_CLOSED || !QCoreApplication::instance()) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, result, apply = std::move(apply),
         still_current = std::move(still_current)]() mutable {
          if (weak.isNull()) return;
          if (still_current && !still_current(*weak)) return;
          apply(*weak, std::move(*result));
        },
        Qt::QueuedConnection);
  });
}

// A counter whose value identifies the newest request of one operation.
struct Generation {
  unsigned long long value = 0;
  unsigned long long bump() { return ++value; }
  bool is(unsigned long long v) const { return value == v; }
};

}  // namespace vestral_desktop::app
