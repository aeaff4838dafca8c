#include "serve/catalog_calls.h"

#include <chrono>

#include "serve/runners.h"

namespace serve::catalog {

std::expected<std::vector<data::CatalogModel>, std::string> discover(
    const data::models_view::DiscoverQuery& query) {
  auto out = engine::engine_run(data::catalog::discover_args(query));
  if (!out) return std::unexpected(out.error());
  return data::catalog::models_from_json(*out);
}

}  // namespace serve::catalog

namespace serve::engine {

std::optional<data::engine_defaults::EngineDefaults> engine_abilities() {
  using namespace std::chrono_literals;
  const auto bytes = engine_cmd_capture_within({"--json", "abilities"}, 20s);
  if (!bytes) return std::nullopt;
  return data::engine_defaults::EngineDefaults::parse(*bytes);
}

}  // namespace serve::engine
