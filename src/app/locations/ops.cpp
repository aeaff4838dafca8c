/*
 * Reads the engine's storage locations and writes the export one, each on a background task whose
 * second callback puts the result into the state. A folder pick and a reset share one path: both
 * take the busy flag and end in apply_export_dir, whose callback frees the flag and starts a new
 * reading. The paths shown thus come from the engine, not from the text just sent.
 */
#include "app/locations/ops.h"

#include <QPointer>

#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/core/file_pick.h"
#include "common/os.h"
#include "serve/settings_calls.h"
#include "texts/i18n.h"

namespace vestral_desktop::app {

void LocationsOps::refresh_locations() {
  // Overlapping reads apply in the order they finish; each one is a whole reading.
  run_in_background(
      &d_, [] { return serve::engine::config_locations(); },
      [](Desktop& d, std::optional<serve::LocationsInfo> info) {
        LocationsOps& ops = d.get<LocationsOps>();
        // A failed reading leaves the last good one in place, and an equal one returns before
        // edit().
        if (!info || ops.state().info == info) return;
        ops.edit().info = std::move(info);
      });
}

void LocationsOps::pick_export_dir() {
  if (s_.busy) return;
  LocationsState& s = edit();
  s.busy = true;
  s.error.reset();
  // The dialog answers later, when the window may be gone; the guarded pointer is then null and
  // the answer is dropped.
  QPointer<Desktop> weak(&d_);
  // The folder goes to the engine as its bytes: a name that is not UTF-8 still names it.
  file_pick::pick_one_dir_path(&d_, "app.dialog.export_dir",
                               [weak](std::optional<std::filesystem::path> dir) {
                                 if (!weak) return;
                                 LocationsOps& ops = weak->get<LocationsOps>();
                                 if (!dir) {
                                   // A cancelled dialog starts no write that would free the flag,
                                   // and while it is set every later pick or reset returns at
                                   // once.
                                   ops.edit().busy = false;
                                   return;
                                 }
                                 ops.apply_export_dir(dir->native());
                               });
}

void LocationsOps::apply_export_dir(const std::string& dir) {
  run_in_background(
      &d_, [dir] { return serve::engine::config_set("export-dir", dir); },
      [](Desktop& d, std::expected<void, i18n::Message> r) {
        LocationsOps& ops = d.get<LocationsOps>();
        LocationsState& s = ops.edit();
        s.busy = false;
        if (r)
          s.gear_open = false;
        else
          s.error = i18n::Message::tr("settings.export_dir.failed").with_detail(r.error());
        // Runs after a failed write too, so the state follows what the engine now reports.
        ops.refresh_locations();
      });
}

void LocationsOps::reset_export_dir() {
  if (s_.busy) return;
  LocationsState& s = edit();
  s.busy = true;
  s.error.reset();
  apply_export_dir("default");
}

void LocationsOps::toggle_gear() { edit().gear_open = !s_.gear_open; }

void LocationsOps::open_data_dir() const {
  if (s_.info) os::reveal_path(s_.info->data_dir);
}

void LocationsOps::open_export_dir() const {
  if (s_.info) os::reveal_path(s_.info->export_dir);
}

}  // namespace vestral_desktop::app
