// Reads the catalog (`list --json`), parsed on the thread pool. Called at start-up.
#pragma once

#include "app/catalog/state.h"
#include "app/feature.h"

namespace vestral_desktop::app {

class CatalogOps : public FeatureOps<CatalogState> {
 public:
  using FeatureOps::FeatureOps;
  void refresh();
};

}  // namespace vestral_desktop::app
