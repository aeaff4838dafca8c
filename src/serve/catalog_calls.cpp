/*
 * Runs the engine commands that list models, memory statistics and abilities, and turns their
 * replies into data on the calling thread. Both catalog reads follow one pattern: note the reply's
 * size, parse inside an inner scope, let the reply go, then hand the freed memory back. The
 * parsers for the catalog and the memory medians take plain bytes and can be used without an
 * engine. Nothing is kept between calls.
 */
#include "serve/catalog_calls.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "data/json_read.h"
#include "serve/runners.h"

namespace serve::catalog {

std::expected<std::vector<data::CatalogModel>, i18n::Message> discover(
    const data::models_view::DiscoverQuery& query) {
  size_t bytes = 0;
  std::expected<std::vector<data::CatalogModel>, i18n::Message> models;
  {
    // The scope ends the reply's life before give_back_after_large_reply runs; `bytes` outlives it
    // to carry the size. A failed run returns early, with nothing large to give back.
    auto out = engine::engine_run(data::catalog::discover_args(query), engine::WORK_LIMIT);
    if (!out) return std::unexpected(out.error());
    bytes = out->size();
    models = data::catalog::models_from_json(*out);
  }
  if (models) models->shrink_to_fit();
  engine::give_back_after_large_reply(bytes);
  return models;
}

// A failed command returns its own error at once; an unreadable reply is reported only after its
// memory was given back.
std::expected<std::vector<data::CatalogModel>, i18n::Message> catalog_models(bool refresh) {
  std::vector<std::string> args{"list", "--json"};
  if (refresh) args.emplace_back("--refresh");
  size_t bytes = 0;
  std::optional<std::vector<data::CatalogModel>> models;
  {
    const auto reply =
        engine::engine_capture(args, refresh ? engine::WORK_LIMIT : engine::QUICK_LIMIT);
    if (!reply) return std::unexpected(reply.error());
    bytes = reply->size();
    models = catalog_reply(*reply);
    if (models) models->shrink_to_fit();
  }
  // The reply and its parse are gone: a large catalog's peak goes back to the system.
  engine::give_back_after_large_reply(bytes);
  if (!models) return std::unexpected(i18n::Message::tr("serve.err.bad_response"));
  return std::move(*models);
}

// The result decides whether a caller replaces its list: an empty vector does, nullopt does not.
std::optional<std::vector<data::CatalogModel>> catalog_reply(std::string_view bytes) {
  // An unreadable reply is no catalog; a readable one without models is an empty catalog.
  auto reading = data::catalog::read_catalog(bytes);
  if (!reading) return std::nullopt;
  return std::move(reading->models);
}

}  // namespace serve::catalog

namespace serve::finetune {

// Entries are judged one by one: one without a string label or a numeric median is skipped and the
// rest still count. A repeated label keeps its last median, so medians 10 and then 12 for "a" give
// {"a": 12}.
std::map<std::string, double> parse_memory_medians(std::string_view bytes) {
  std::map<std::string, double> out;
  const auto doc = data::json_read::parse_value(bytes);
  if (!doc.is_array()) return out;
  for (const auto& item : doc) {
    if (!item.is_object()) continue;
    const auto label = item.find("label");
    const auto median = item.find("median");
    if (label == item.end() || !label->is_string()) continue;
    if (median == item.end() || !median->is_number()) continue;
    out[label->get<std::string>()] = median->get<double>();
  }
  return out;
}

std::map<std::string, double> memory_medians() {
  const auto reply = engine::engine_read({"--json", "log", "stats", "memory"});
  if (!reply) return {};
  return parse_memory_medians(*reply);
}

}  // namespace serve::finetune

namespace serve::engine {

std::optional<data::engine_defaults::EngineDefaults> engine_abilities() {
  using namespace std::chrono_literals;
  const auto bytes = engine_cmd_capture_within({"--json", "abilities"}, 20s);
  if (!bytes) return std::nullopt;
  return data::engine_defaults::EngineDefaults::parse(*bytes);
}

}  // namespace serve::engine
