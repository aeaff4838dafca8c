// The parser of the engine's catalog document (`list --json`, also its discover view): a pure
// transformation of the reply bytes into `CatalogModel`s in document order. It never fails as a
// whole; unreadable parts are skipped. The engine call itself lives with the engine client, which
// hands the reply here; the model selection subsystem and the discover view read the result.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/catalog_model.h"
#include "data/models_view.h"

namespace data::catalog {

// A `list --json` reply read once for every view of it: the catalog and the installed picture
// are made of the same records. Invalid UTF-8 in the reply is replaced by U+FFFD before it is
// read, so one bad name neither empties the catalog nor hides what is installed.
struct CatalogReading {
  std::vector<CatalogModel> models;
  bool listed = false;  // the reply is an object with a `models` array
};
// None when the reply is no JSON document.
std::optional<CatalogReading> read_catalog(std::string_view bytes);

// What the installed picture takes of a catalog record.
struct CatalogMark {
  std::string id;
  bool installed = false;
  bool outdated = false;
  bool update_available = false;
  bool operator==(const CatalogMark&) const = default;
};
struct MarksReading {
  std::vector<CatalogMark> marks;
  bool listed = false;  // as in CatalogReading
};
// The marks of the records `read_catalog` would give (in the same order, companion packages left
// out), read in one pass that builds neither a model nor a document of the reply: the installed
// list is asked for often, and a catalog of a hundred thousand models is tens of megabytes.
// None when the reply is no JSON document.
std::optional<MarksReading> read_catalog_marks(std::string_view bytes);

// The models of a catalog document (as `read_catalog` reads them); empty for anything but an
// object with a `models` array. A reply of thousands of models is read by the fast reader of
// "data/catalog_fast.h".
std::vector<CatalogModel> models_from_json(std::string_view bytes);

// One entry; none when its `id` is not a string.
std::optional<CatalogModel> parse_one_model(const nlohmann::json& entry);

// The `translation` member of an entry; none unless at least one language is readable.
std::optional<data::kb::TranslationMeta> parse_translation(const nlohmann::json& value);
std::optional<data::kb::TranslationLang> parse_translation_lang(const nlohmann::json& value);

// Gives each parsed model with a diarization accelerator the size of the first accelerator
// package of the raw `models` array that enhances the model's family.
void fill_accel_sizes(const nlohmann::json& raw_models, std::vector<CatalogModel>& models);

// The engine arguments of a discover query, in the order the engine expects them.
std::vector<std::string> discover_args(const data::models_view::DiscoverQuery& query);

}  // namespace data::catalog

namespace data::engine_status {

// Billions of parameters read from a size label ("7B", "500M", "30B-A3B"); none when unreadable.
std::optional<double> parse_params_b(std::string_view label);

}  // namespace data::engine_status
