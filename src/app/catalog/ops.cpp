#include "app/catalog/ops.h"

#include "app/desktop.h"
#include "data/catalog.h"
#include "serve/engine.h"

namespace vestral_desktop::app {

void CatalogOps::refresh() {
  run_in_background(
      &d_,
      []() -> std::optional<std::vector<data::CatalogModel>> {
        auto reply = serve::engine::engine_cmd_capture({"list", "--json"});
        if (!reply) return std::nullopt;
        return serve::catalog::models_from_json(*reply);
      },
      [](Desktop& d, std::optional<std::vector<data::CatalogModel>> models) {
        if (!models) return;  // the catalog stays as it was; its page reports the failure later
        CatalogState& s = d.get<CatalogOps>().edit();
        s.models = std::move(*models);
        s.loaded = true;
      });
}

}  // namespace vestral_desktop::app
