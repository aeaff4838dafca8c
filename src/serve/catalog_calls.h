// The engine calls behind the catalog and the engine defaults: the discover view of `list`, the
// full catalog, and `--json abilities` within its time limit. Blocking; background tasks only.
// The replies are parsed here, on the calling (background) thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "data/catalog.h"
#include "data/engine_defaults.h"
#include "data/models_view.h"
#include "texts/message.h"

namespace serve::catalog {

// The discover view for a query (it may ask the model sources, so it gets the work limit); the
// engine's cleaned error when the tool fails.
std::expected<std::vector<data::CatalogModel>, i18n::Message> discover(
    const data::models_view::DiscoverQuery& query);

// The whole catalog, `list --json`, with `--refresh` when `refresh` (the engine then fetches the
// catalog anew, so that read gets the work limit, the plain one the quick limit); nothing when the
// tool fails or does not answer in time.
std::optional<std::vector<data::CatalogModel>> catalog_models(bool refresh);

}  // namespace serve::catalog

namespace serve::engine {

// `orvalis --json abilities` within 20 s; nothing when the tool fails, stalls or answers garbage.
std::optional<data::engine_defaults::EngineDefaults> engine_abilities();

}  // namespace serve::engine
