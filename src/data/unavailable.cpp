/*
 * Works out the message to show when a model, a capability, a write mode or a research feature
 * cannot be used; an empty result means there is nothing to report. Capabilities the engine lists
 * are judged by their current model through `unrunnable_reason`, while unlisted ones collect the
 * models that would serve them and leave the wording to `verdict_of`. An empty catalog, or
 * defaults not loaded where they are needed, also gives no message, so nothing is reported before
 * the data is there.
 */
#include "data/unavailable.h"

#include <algorithm>
#include <vector>

#include "texts/i18n.h"

namespace data::unavailable {
namespace {

using domain::Domain;

std::string needs_engine_update() {
  return std::string(i18n::tr("models.tip_needs_engine_update"));
}

bool can_run(const CatalogModel& m) { return !m.host_block && m.engine_supported; }

bool serves(const CatalogModel& m, Domain d) {
  return domain::accepts_category(d, m.category) ||
         std::find(m.slots.begin(), m.slots.end(), domain::key(d)) != m.slots.end();
}

// The verdict over the models that would serve something the engine does not list.
std::string verdict_of(const std::vector<const CatalogModel*>& serving, std::string_view cap) {
  const bool all_supported = std::all_of(serving.begin(), serving.end(),
                                         [](const auto* m) { return m->engine_supported; });
  // The empty test is needed because `all_of` is true for an empty list. A single serving model
  // the engine does not support is enough for the update message.
  if (serving.empty() || !all_supported) return needs_engine_update();
  // All serving models are supported from here on; the first one blocked by the host, in catalog
  // order, supplies the tip.
  for (const CatalogModel* m : serving)
    if (m->host_block) return m->host_block->tip(m->min_memory_gb);
  return i18n::trf("host.media_unsupported", {{"cap", cap}});
}

}  // namespace

std::optional<std::string> unrunnable_reason(std::span<const CatalogModel> catalog,
                                             std::string_view model_id) {
  const auto it = std::find_if(catalog.begin(), catalog.end(),
                               [&](const CatalogModel& m) { return m.id == model_id; });
  // An id the catalog lacks gives no reason, so `cell_unsupported` treats such a model as no
  // obstacle.
  if (it == catalog.end()) return std::nullopt;
  // Engine support is tested first, so a model that is also blocked by the host reports the
  // update.
  if (!it->engine_supported) return needs_engine_update();
  if (it->host_block) return it->host_block->tip(it->min_memory_gb);
  return std::nullopt;
}

std::optional<std::string> cell_unsupported(Domain d, const EngineDefaults& defaults,
                                            std::span<const CatalogModel> catalog) {
  if (catalog.empty() || !defaults.loaded) return std::nullopt;
  if (defaults.ability(domain::key(d))) {
    auto reason = unrunnable_reason(catalog, domain::domain_model(d, defaults, catalog));
    if (!reason) return std::nullopt;
    // Another model could still serve the capability once the user picks it.
    const bool other_runs = std::any_of(catalog.begin(), catalog.end(), [&](const CatalogModel& m) {
      return !m.companion && serves(m, d) && can_run(m);
    });
    if (other_runs) return std::nullopt;
    return reason;
  }
  // The engine does not list the capability, so even a model that could run does not clear it; the
  // models only decide which message is given.
  std::vector<const CatalogModel*> serving;
  for (const CatalogModel& m : catalog)
    if (!m.companion && serves(m, d)) serving.push_back(&m);
  return verdict_of(serving, domain::name(d));
}

std::optional<std::string> write_mode_unsupported(write_mode::WriteMode mode,
                                                  std::span<const CatalogModel> catalog) {
  if (catalog.empty()) return std::nullopt;
  const bool fits = std::any_of(catalog.begin(), catalog.end(), [&](const CatalogModel& m) {
    return write_mode::fits_write_mode(m, mode);
  });
  if (fits) return std::nullopt;
  return needs_engine_update();
}

std::optional<std::string> research_feature_unsupported(std::string_view feature,
                                                        std::string_view label,
                                                        const EngineDefaults& defaults,
                                                        std::span<const CatalogModel> catalog) {
  if (auto reason = cell_unsupported(Domain::research, defaults, catalog)) return reason;
  // These conditions are repeated because `cell_unsupported` returns none for missing data as well
  // as for a usable cell; without them an empty catalog would end in the update message.
  if (catalog.empty() || !defaults.loaded || feature == "deep_research") return std::nullopt;
  const auto& known = defaults.features_of("research");
  // Being listed is enough; the value stored with the feature is not looked at.
  if (std::any_of(known.begin(), known.end(), [&](const auto& f) { return f.first == feature; }))
    return std::nullopt;
  std::vector<const CatalogModel*> serving;
  for (const CatalogModel& m : catalog) {
    if (m.companion) continue;
    // A `features` list that is present replaces `subtasks` entirely, even when it is empty.
    const auto& list = m.features ? *m.features : m.subtasks;
    if (std::find(list.begin(), list.end(), feature) != list.end()) serving.push_back(&m);
  }
  return verdict_of(serving, label);
}

}  // namespace data::unavailable
