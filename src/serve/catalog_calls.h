// The engine calls behind the catalog and the engine defaults: the discover view of `list`, the
// full catalog, and `--json abilities` within its time limit. Blocking; background tasks only.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "data/catalog.h"
#include "data/engine_defaults.h"
#include "data/models_view.h"

namespace serve::catalog {

// The discover view for a query; the engine's cleaned error when the tool fails.
std::expected<std::vector<data::CatalogModel>, std::string> discover(
    const data::models_view::DiscoverQuery& query);

}  // namespace serve::catalog

namespace serve::engine {

// `orvalis --json abilities` within 20 s; nothing when the tool fails, stalls or answers garbage.
std::optional<data::engine_defaults::EngineDefaults> engine_abilities();

}  // namespace serve::engine
