// What the catalog feature adds to the shell's tables: the catalog read at start.
#include "app/catalog/ops.h"
#include "app/core/desktop.h"

namespace vestral_desktop::app {

FeatureRows CatalogOps::rows() {
  static constexpr StartupRow STARTUP[] = {
      {"refresh_catalog", [](Desktop& d) { d.get<CatalogOps>().refresh(); }},
  };
  return {.startup = STARTUP};
}

}  // namespace vestral_desktop::app
