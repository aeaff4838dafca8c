/*
 * Decides what the update row shows, how a copy is updated and when the automatic loop looks
 * again. The functions keep no state of their own; the caller stores the returned streak and
 * passes it back.
 */
#include "app/update/rules.h"

#include <limits>

namespace vestral_desktop::app::update {

UpdateRow update_row(const UpdateState& s) {
  UpdateRow row;
  switch (s.way) {
    case UpdateWay::NoServer:
      row.status = i18n::Message::tr("update.no_server");
      return row;
    case UpdateWay::PackageManager:
      row.status = i18n::Message::tr("update.via_package_manager");
      return row;
    case UpdateWay::NotAppImage:
      row.status = i18n::Message::tr("update.err.not_appimage");
      return row;
    case UpdateWay::SelfUpdate:
      break;
  }
  if (s.status) {
    row.status = *s.status;
  } else if (s.busy) {
    row.status = i18n::Message::tr("settings.update.working");
  }
  // No button while work runs or after a refusal; the separator stays off too, having nothing to
  // separate.
  if (s.busy || s.install_refused) return row;
  // The furthest step wins: with both `offered` and `downloaded` set, the button installs.
  if (s.installer_image)
    row.button = {"update-open-dmg", "settings.update.open_dmg", UpdateAction::OpenInstaller};
  else if (s.installed)
    row.button = {"update-restart-settings", "settings.update.install", UpdateAction::Restart};
  else if (s.downloaded)
    row.button = {"update-install", "settings.update.install", UpdateAction::Install};
  else if (s.offered)
    row.button = {"update-download", "settings.update.download", UpdateAction::Download};
  else
    row.button = {"update-check", "settings.update.check", UpdateAction::Check};
  row.separator = row.status.has_value();
  return row;
}

UpdateWay update_way(InstallKind kind, bool has_server) {
  switch (kind) {
    case InstallKind::SystemPackage:
      return UpdateWay::PackageManager;
    case InstallKind::AppImage:
      return has_server ? UpdateWay::SelfUpdate : UpdateWay::NoServer;
    case InstallKind::Other:
      break;
  }
  return has_server ? UpdateWay::NotAppImage : UpdateWay::NoServer;
}

NextWait next_wait(uint32_t streak, bool not_yet, uint32_t retries) {
  if (!not_yet) return {0, false};
  // Stops at the maximum, since wrapping to 0 would bring the short retries back. With 4 retries,
  // streak 3 gives {4, true} and streak 4 gives {5, false}.
  const uint32_t n = streak == std::numeric_limits<uint32_t>::max() ? streak : streak + 1;
  return {n, n <= retries};
}

}  // namespace vestral_desktop::app::update
