// Whether this computer and engine can serve a capability, a writing mode or a research feature,
// and the sentence that says why not. Pure functions of the catalog, the engine defaults and the
// interface language; called while drawing by the workspace, model cards and media loaders.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "data/catalog_model.h"
#include "data/domain.h"
#include "data/engine_defaults.h"
#include "data/write_mode.h"

namespace data::unavailable {

using engine_defaults::EngineDefaults;

// Why the model with this id cannot run here (needs a newer engine, or its host tip); none when
// it can run or the catalog does not know it.
std::optional<std::string> unrunnable_reason(std::span<const CatalogModel> catalog,
                                             std::string_view model_id);

// None: available, or nothing can be said yet (empty catalog, defaults not loaded).
std::optional<std::string> cell_unsupported(domain::Domain d, const EngineDefaults& defaults,
                                            std::span<const CatalogModel> catalog);
std::optional<std::string> write_mode_unsupported(write_mode::WriteMode mode,
                                                  std::span<const CatalogModel> catalog);
std::optional<std::string> research_feature_unsupported(std::string_view feature,
                                                        std::string_view label,
                                                        const EngineDefaults& defaults,
                                                        std::span<const CatalogModel> catalog);

}  // namespace data::unavailable
