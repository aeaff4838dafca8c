// The engine calls behind the catalog and the engine defaults: the discover view of `list`, the
// full catalog, and `--json abilities` within its time limit. Blocking; background tasks only.
// The replies are parsed here, on the calling (background) thread.
#pragma once

#include <expected>
#include <map>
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
// catalog anew, so that read gets the work limit, the plain one the quick limit); when the tool
// fails, does not answer in time or answers something unreadable, why.
std::expected<std::vector<data::CatalogModel>, i18n::Message> catalog_models(bool refresh);
// The catalog of a reply; none when it is not a JSON document (then the previous catalog stays).
std::optional<std::vector<data::CatalogModel>> catalog_reply(std::string_view bytes);

}  // namespace serve::catalog

namespace serve::finetune {

// `--json log stats memory`: the median memory (MB) per model label; empty on any failure.
std::map<std::string, double> memory_medians();
std::map<std::string, double> parse_memory_medians(std::string_view bytes);

}  // namespace serve::finetune

namespace serve::engine {

// `orvalis --json abilities` within 20 s; nothing when the tool fails, stalls or answers garbage.
std::optional<data::engine_defaults::EngineDefaults> engine_abilities();

}  // namespace serve::engine
