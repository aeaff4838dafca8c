/*
 * Holds the quitting flag and the window's release callback, which main sets beforehand and
 * quit_application() runs before it ends the event loop.
 */
#include "app/shell/quit.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <atomic>
#include <utility>

#include "app/core/background.h"
#include "serve/runners.h"

namespace vestral_desktop::app::quit {

namespace {
std::atomic<bool> QUITTING{false};

std::function<void()>& window_release() {
  static std::function<void()> release;
  return release;
}
}  // namespace

void set_window_release(std::function<void()> release) { window_release() = std::move(release); }

void quit_application() {
  // Raised first, so whatever the release callback runs already sees quitting() as true.
  QUITTING = true;
  if (window_release()) window_release()();
  QCoreApplication::exit(0);
}

bool quitting() { return QUITTING.load(); }

bool settle_background_work(std::chrono::milliseconds limit) {
  serve::engine::shut_down_commands();
  return work_pool().waitForDone(static_cast<int>(limit.count()));
}

}  // namespace vestral_desktop::app::quit
