// The tray's UI side: set-up, the menu refresh and the 150 ms poll loop that dispatches clicks,
// refreshes the menu every 7th tick and polls the engine every 53rd. The loop also runs when no
// tray could start, because it is the client's only engine poll. Started once by the shell.
#pragma once

#include <QTimer>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tray/backend.h"
#include "tray/host.h"
#include "tray/model.h"

namespace tray {

inline constexpr std::chrono::milliseconds TICK{150};
inline constexpr std::uint32_t REFRESH_EVERY = 7;
inline constexpr std::uint32_t POLL_EVERY = 53;

// The queue ends to the tray thread and the model sent last.
struct TrayState {
  Sender<Model> models;
  Receiver<std::string> clicks;
  Model last;
};

// The whole menu for a state; `quitting` is the value of QUITTING.
Model build_model(const Snapshot& s, bool quitting);

class PollLoop {
 public:
  PollLoop(Host& host, std::optional<TrayState> tray);
  PollLoop(const PollLoop&) = delete;
  PollLoop& operator=(const PollLoop&) = delete;

  // Ticks every 150 ms on the calling (UI) thread's event loop.
  void start();
  // One tick: dispatch waiting clicks in arrival order, advance the counter, refresh on multiples
  // of 7 and then poll the engine on multiples of 53.
  void tick();
  // Rebuilds the menu and sends it only when it differs from the last one sent.
  void refresh();

  bool has_tray() const { return tray_.has_value(); }
  std::uint32_t ticks() const { return ticks_; }
  std::chrono::milliseconds period() const { return timer_.intervalAsDuration(); }
  const TrayState* tray_state() const { return tray_ ? &*tray_ : nullptr; }

 private:
  Host& host_;
  std::optional<TrayState> tray_;
  std::uint32_t ticks_ = 0;
  QTimer timer_;
};

// What the shell keeps for the process lifetime: the tray backend (when it came up) and the loop.
// Destroy it before the application object.
struct Running {
  // Declared first so it is destroyed last: the loop's model queue end must be gone before the
  // backend waits for its tray thread to end.
  std::optional<linux::Backend> backend;
  std::unique_ptr<PollLoop> loop;
};

// Builds the first menu, renders the icon and starts the tray; a tray that cannot be built is said
// on standard error. Either way the poll loop is started and returned.
Running setup(Host& host);

// The poll loop alone, for a client that runs without a tray.
Running run_without_tray(Host& host);

// Whether a StatusNotifierItem host can show the tray right now; when not, closing the window
// should minimise it rather than hide it, or nothing could bring it back.
bool host_present();

}  // namespace tray
