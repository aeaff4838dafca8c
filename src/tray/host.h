// What the tray needs of the rest of the client: the reads behind the menu and the operations
// behind its rows and the quit. The application shell implements Host over its Desktop state and
// engine client; the tray calls it on the UI thread only, except the preference record and the two
// blocking stop commands of the quit, which it calls on a background thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tray/model.h"

namespace tray {

// The self-update state as far as the update row cares.
enum class UpdatePhase : std::uint8_t {
  Idle,            // nothing pending: the row checks for updates
  Offered,         // a newer release is on offer, not yet fetched: the row downloads it
  Busy,            // an update operation runs
  Downloaded,      // a downloaded package waits to be installed
  RestartPending,  // an installed update waits for a restart
  NotOffered,      // this copy does not update itself: the menu has no update row
};

// Everything a menu refresh reads, taken in one go on the UI thread.
struct Snapshot {
  bool engine_up = false;
  std::uint16_t engine_port = 0;
  std::uint8_t memory_kind = MEM_UNKNOWN;
  std::optional<std::vector<Resident>> residents;  // the engine's resident list, if reported
  bool unloading = false;                          // an unload of residents is in progress
  UpdatePhase update = UpdatePhase::Idle;
  std::string offered_version;            // the release on offer, while there is one
  std::array<CapFacts, 4> caps;           // in tray order (OFFERED)
  std::optional<DownloadFacts> download;  // the running model download
};

// Page numbers the tray navigates to.
inline constexpr std::uint8_t PAGE_CAPABILITIES = 17;
inline constexpr std::uint8_t PAGE_SETTINGS = 23;

class Host {
 public:
  virtual ~Host() = default;

  virtual Snapshot snapshot() const = 0;

  // Read at the moment of a click.
  virtual bool engine_up() const = 0;
  virtual UpdatePhase update_phase() const = 0;
  virtual bool settings_tab_is_about() const = 0;

  // Whether a main window was stored.
  virtual bool has_main_window() const = 0;
  // Marks the window shown, brings the application to the front and activates the window;
  // a window that no longer exists is ignored.
  virtual void show_main_window() = 0;
  // Hides the window the way closing it to the tray does (playback pauses, voice session ends).
  virtual void close_to_tray() = 0;

  virtual void navigate(std::uint8_t page) = 0;
  // Switches the settings to the About tab (picker closed, scrolled to the top, redraw).
  virtual void select_about_tab() = 0;
  virtual void restart_for_update() = 0;
  virtual void install_update() = 0;
  // Fetches and checks the package of the release on offer, which the install then puts in place.
  virtual void download_update() = 0;
  virtual void check_update() = 0;
  virtual void start_engine() = 0;
  virtual void stop_engine() = 0;
  // Unloads every resident model that can be unloaded; nothing while an unload runs.
  virtual void unload_all_residents() = 0;
  virtual void poll_engine() = 0;

  // Opening a capability (domain codes as in OFFERED).
  virtual std::optional<std::string> selected_ft_path(std::uint8_t domain) const = 0;
  virtual std::optional<std::string> selected_imported_path(std::uint8_t domain) const = 0;
  virtual std::string domain_model(std::uint8_t domain) const = 0;
  // Opens the capability's landing for `model`; false when it has none (nothing changed then).
  virtual bool open_capability_landing(std::uint8_t domain, const std::string& model) = 0;
  // True when the capability's model is ready; otherwise records the capability as waiting.
  virtual bool ensure_model_or_prompt(std::uint8_t domain) = 0;
  virtual std::optional<std::uint8_t> awaiting_model() const = 0;
  virtual bool download_running() const = 0;
  virtual void confirm_model_download() = 0;

  // Quitting. Called on a background thread: it writes desktop.toml and must not touch UI state.
  virtual void set_engine_user_stopped(bool stopped) = 0;
  // The engine tool's "serve stop --when-idle" and "serve stop", waited for to their end. Called
  // on a background thread: they must not touch UI state. Their outcome is not looked at.
  virtual void stop_engine_when_idle() = 0;
  virtual void stop_engine_now() = 0;
  // Ends the event loop (UI thread).
  virtual void quit_application() = 0;
};

}  // namespace tray
