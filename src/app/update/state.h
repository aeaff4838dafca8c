// The self-update as the client shows it: how this copy is updated, a release offered by the last
// manual check, a verified package waiting to be installed, a version installed in place waiting
// for a restart, the last status line, and the terminal-command install. Changed only by UpdateOps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "serve/cli_install.h"
#include "texts/message.h"

namespace vestral_desktop::app {

struct OfferedRelease {
  std::string version;
  std::string url;
  std::string sha256;
  bool operator==(const OfferedRelease&) const = default;
};

struct DownloadedPackage {
  std::string path;    // in the updates folder
  std::string sha256;  // checked again when it is installed
  bool operator==(const DownloadedPackage&) const = default;
};

// What this copy of the client was installed as, settled at start: an AppImage (run mounted or
// from its runtime's extracted copy), the Debian package, or anything else (a development build,
// an image unpacked by hand).
enum class InstallKind : uint8_t { AppImage, SystemPackage, Other };

// How this copy of the client is updated, settled at start from the install kind first: it
// replaces itself (an AppImage with an update server), the package manager updates it (the Debian
// package, whatever the build's server), it has no update server to ask, or it has one but is not
// an AppImage, the one kind that replaces itself.
enum class UpdateWay : uint8_t { SelfUpdate, NoServer, PackageManager, NotAppImage };

struct UpdateState {
  UpdateWay way = UpdateWay::SelfUpdate;
  std::optional<OfferedRelease> offered;
  std::optional<DownloadedPackage> downloaded;
  std::optional<std::string> installed;  // version installed in place, waiting for a restart
  // A verified package the client could not put in place itself, for the user to move by hand.
  std::optional<std::string> installer_image;
  std::optional<i18n::Message> status;  // worded when shown, in the language of that moment
  bool busy = false;
  bool cli_busy = false;
  std::optional<i18n::Message> cli_note;  // the installer's own words, or a message
  // The terminal command's state as last read from the file system (off the UI thread, on each
  // entry to the settings page and its general tab, and after an install); none before that.
  std::optional<cli_install::CliStatus> cli_status;
  uint32_t not_yet_streak = 0;  // automatic cycles in a row that found no package yet
  // An install found that this copy is not an AppImage it can replace: nothing more is offered
  // in this session, and `status` says why.
  bool install_refused = false;
};

}  // namespace vestral_desktop::app
