// The locations feature: reads the engine's data folder and export location, and changes the
// export location through `config set export-dir` (a folder the user picks, or "default").
// Called by the start-up table and the locations block of the General settings tab.
#pragma once

#include <string>

#include "app/core/feature.h"
#include "app/locations/state.h"

namespace vestral_desktop::app {

class LocationsOps : public FeatureOps<LocationsState> {
 public:
  using FeatureOps::FeatureOps;

  void refresh_locations();
  // Ignored while busy: the folder dialog, then apply_export_dir with the chosen folder.
  void pick_export_dir();
  // Writes `dir`, then reads the locations again; the callers own `busy`.
  void apply_export_dir(const std::string& dir);
  void reset_export_dir();
  void toggle_gear();

  void open_data_dir() const;
  void open_export_dir() const;
};

}  // namespace vestral_desktop::app
