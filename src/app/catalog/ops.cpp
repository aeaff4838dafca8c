#include "app/catalog/ops.h"

#include "app/desktop.h"
#include "serve/catalog_calls.h"

namespace vestral_desktop::app {

void CatalogOps::refresh() {
  // The engine is asked to refresh its catalog on the first read and then at most once a minute.
  const auto now = std::chrono::steady_clock::now();
  const bool refresh = !last_refresh_ || now - *last_refresh_ > std::chrono::seconds(59);
  if (refresh) last_refresh_ = now;
  run_in_background(
      &d_, [refresh] { return serve::catalog::catalog_models(refresh); },
      [](Desktop& d, std::optional<std::vector<data::CatalogModel>> models) {
        if (!models) return;  // the catalog stays as it was; its page reports the failure later
        CatalogState& s = d.get<CatalogOps>().edit();
        s.models = std::move(*models);
        s.loaded = true;
      });
}

}  // namespace vestral_desktop::app
