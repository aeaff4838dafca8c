// What the tray's menu rows do, the reopen handler and the two-stage quit. Called on the UI thread
// by the poll loop (poll.h) and by the shell (reopen request, the quit-all action).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "tray/host.h"

class QThreadPool;

namespace tray {

// Set by the first quit, never cleared: only "quit" still acts, reopening is ignored.
inline std::atomic<bool> QUITTING{false};
namespace force_quit {
// Set by the second quit, never cleared: later quits do nothing.
inline std::atomic<bool> FORCED{false};
}  // namespace force_quit

// How long a forced quit waits for "serve stop" before quitting anyway.
inline constexpr std::chrono::milliseconds FORCE_QUIT_AFTER{8000};

// Where the quit runs its blocking engine commands and its fallback timer.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Runs `work` on a background thread, then `then` on the UI thread.
  virtual void background(std::function<void()> work, std::function<void()> then) = 0;
  // Runs `then` on the UI thread after `delay`.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> then) = 0;
};

// The tray's own thread pool (background_pool) and single-shot timers on the application's thread.
Scheduler& qt_scheduler();

// Where qt_scheduler runs the quit's engine commands. Not Qt's global pool: Qt waits on that one
// from the UI thread (image conversion and scaling), so two hung stops filling it on a two-core
// machine would freeze the UI thread, and with it the fallback timer; and the application object
// waits for it without limit as it goes. Never destroyed; main waits for it, with a limit, once the
// engine commands are ended.
QThreadPool& background_pool();

// Dispatches one clicked menu id.
void on_menu(std::string_view id, Host& host, Scheduler& scheduler = qt_scheduler());

// The reopen handler: shows the window unless quitting or no window was stored.
void show_main(Host& host);
void go_to(Host& host, std::uint8_t page);
void open_cap(Host& host, std::uint8_t domain);

// First call: hide, then in the background record that the user did not stop the engine and stop
// it when idle, then quit (no time limit). Second call: stop it now, quit when that returns or
// after FORCE_QUIT_AFTER. Later calls: nothing.
void quit_all(Host& host, Scheduler& scheduler = qt_scheduler());

// The capability position of a "cap:N" id, when N is 0 to 3.
std::optional<std::uint8_t> cap_position(std::string_view id);

}  // namespace tray
