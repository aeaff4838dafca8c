// Reads the catalog (`list --json`), parsed on the thread pool. Called at start-up and by the
// features that change what is installed.
#pragma once

#include <chrono>
#include <optional>

#include "app/catalog/state.h"
#include "app/feature.h"

namespace vestral_desktop::app {

class CatalogOps : public FeatureOps<CatalogState> {
 public:
  using FeatureOps::FeatureOps;
  void refresh();

 private:
  std::optional<std::chrono::steady_clock::time_point> last_refresh_;
};

}  // namespace vestral_desktop::app
