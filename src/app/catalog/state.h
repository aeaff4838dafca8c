// The engine's model catalog as last read. Changed only by CatalogOps.
#pragma once

#include <vector>

#include "data/catalog_model.h"

namespace vestral_desktop::app {

struct CatalogState {
  std::vector<data::CatalogModel> models;
  bool loaded = false;
};

}  // namespace vestral_desktop::app
