#include "serve/catalog_calls.h"

#include <chrono>

#include "serve/runners.h"

namespace serve::catalog {

std::expected<std::vector<data::CatalogModel>, i18n::Message> discover(
    const data::models_view::DiscoverQuery& query) {
  auto out = engine::engine_run(data::catalog::discover_args(query), engine::WORK_LIMIT);
  if (!out) return std::unexpected(out.error());
  return data::catalog::models_from_json(*out);
}

std::optional<std::vector<data::CatalogModel>> catalog_models(bool refresh) {
  std::vector<std::string> args{"list", "--json"};
  if (refresh) args.emplace_back("--refresh");
  const auto reply =
      engine::engine_cmd_capture(args, refresh ? engine::WORK_LIMIT : engine::QUICK_LIMIT);
  if (!reply) return std::nullopt;
  return data::catalog::models_from_json(*reply);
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
