// The self-update feature: manual check, download and install, the restart into a version the
// automatic loop installed, the automatic loop itself (started last among the start-up reads),
// the title-bar pill's dismiss and the terminal-command install. Called by the About tab, the
// title bar and the tray.
#pragma once

#include <chrono>

#include "app/core/feature.h"
#include "app/core/feature_rows.h"
#include "app/update/state.h"
#include "support/cancel.h"
#include "updater/manifest.h"

namespace vestral_desktop::app {

class UpdateOps : public FeatureOps<UpdateState> {
 public:
  // What the feature adds to the shell's tables (rows.cpp).
  static FeatureRows rows();
  explicit UpdateOps(Desktop& d);

  void check_update();
  void download_update();
  void install_update();
  void restart_for_update();
  // Shows the package the client could not install in the file manager, for the user to move.
  void open_update_in_finder();
  void auto_update_check();
  void dismiss_restart_pill() { edit().installed.reset(); }
  void install_cli();
  // Reads the terminal command's state again, off the UI thread.
  void refresh_cli_status();
  void dismiss_cli_note() { edit().cli_note.reset(); }

  // Where manifests and packages come from: the product's own; tests point it at a loopback
  // server by code (and set the state's way to SelfUpdate, as they do not run as an AppImage).
  dessaro_update::manifest::Source source;
  // How long a check waits for the manifest before it stops the fetch and says so.
  std::chrono::milliseconds check_limit{std::chrono::seconds(15)};
  std::chrono::milliseconds check_interval{std::chrono::seconds(14400)};
  std::chrono::milliseconds pending_retry{std::chrono::seconds(1800)};
  uint32_t pending_retries = 4;
  // The pause the automatic loop waits before its next check (a read-only value tests read).
  std::chrono::milliseconds auto_pause() const { return auto_pause_; }

 protected:
  // The client is going: a download still running is stopped, and takes its partial file with it.
  void end_run() override { downloads_.cancel(); }

 private:
  bool self_updating() const;
  void auto_cycle();
  void auto_finish(std::optional<std::string> installed_version, bool retry_soon);
  // Raised once, when the client goes; every download of this client watches it.
  dessaro_core::cancel::Cancel downloads_;
  bool auto_running_ = false;
  std::chrono::milliseconds auto_pause_{0};
};

}  // namespace vestral_desktop::app
