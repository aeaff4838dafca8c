// Importing a model from disk: its dialog (a row of the layer table).
#pragma once

#include "app/feature.h"
#include "app/import/state.h"

namespace vestral_desktop::app {

class ImportOps : public FeatureOps<ImportState> {
 public:
  using FeatureOps::FeatureOps;
  void open() { edit().open = true; }
  void close() {
    if (s_.open) edit().open = false;
  }
};

}  // namespace vestral_desktop::app
