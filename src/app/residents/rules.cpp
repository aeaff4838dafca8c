/*
 * Turns the engine's resident list into the order of an unload-all, the texts of a resident's row,
 * and the answers to whether the card shows and a row's button reacts. The functions keep no
 * state, and an absent list is a case of its own, apart from an empty one.
 */
#include "app/residents/rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "texts/i18n.h"

namespace vestral_desktop::app::residents {

std::vector<std::string> unload_all_targets(
    const std::optional<std::vector<serve::Resident>>& list) {
  if (!list) return {};
  std::vector<const serve::Resident*> rest;
  for (const auto& r : *list)
    if (r.state != serve::ResidentState::Unloading) rest.push_back(&r);
  // False sorts before true, and stability keeps the order inside both groups: a(1), b(0), c(2),
  // d(0) requests gives b, d, a, c.
  std::stable_sort(rest.begin(), rest.end(),
                   [](const serve::Resident* a, const serve::Resident* b) {
                     return (a->in_flight > 0) < (b->in_flight > 0);
                   });
  std::vector<std::string> ids;
  ids.reserve(rest.size());
  for (const auto* r : rest) ids.push_back(r->id);
  return ids;
}

std::string status_text(const serve::Resident& r) {
  // The state is asked before the request count, so a draining resident with requests never reads
  // as busy. Idle time is cut to whole units: 7199 s gives 1 h, 59 s counts as just used.
  if (r.state == serve::ResidentState::Loading) return std::string(i18n::tr("engine.res.loading"));
  if (r.state == serve::ResidentState::Unloading)
    return std::string(i18n::tr("engine.res.draining"));
  if (r.in_flight > 0) return std::string(i18n::tr("engine.res.busy"));
  if (r.idle_s >= 3600)
    return i18n::trf("engine.res.idle_hour", {{"n", std::to_string(r.idle_s / 3600)}});
  if (r.idle_s >= 60)
    return i18n::trf("engine.res.idle_min", {{"n", std::to_string(r.idle_s / 60)}});
  return std::string(i18n::tr("engine.res.idle_recent"));
}

// Counts half-tenths, adds one, then halves: 4.25e9 gives 85, 86, 43, while one byte less gives
// 84, 85, 42. Adding after the division cannot overflow.
std::string size_text(uint64_t bytes) {
  // Tenths of a GB rounded half away from zero, in integers so 4.25e9 gives 4.3, not 4.2.
  const uint64_t tenths = (bytes / 50'000'000 + 1) / 2;
  return fmt::format("{}.{} GB", tenths / 10, tenths % 10);
}

std::string detail_text(const serve::Resident& r) {
  if (!r.bytes) return status_text(r);
  return size_text(*r.bytes) + " · " + status_text(r);
}

bool card_shown(bool up, const std::optional<std::vector<serve::Resident>>& list,
                const std::vector<i18n::Message>& note) {
  // With an empty list the card stays as long as the unload note has lines to show.
  return up && list && (!list->empty() || !note.empty());
}

bool row_unload_enabled(const serve::Resident& r, bool unloading) {
  return !unloading && !r.pinned && r.state == serve::ResidentState::Ready;
}

std::string note_label(const std::string& id, const std::string& catalog_label,
                       const std::optional<std::vector<serve::Resident>>& list) {
  // A catalog label equal to the id means the catalog had no better name.
  if (catalog_label != id || !list) return catalog_label;
  for (const auto& r : *list)
    if (r.id == id) return r.model;
  return catalog_label;
}

}  // namespace vestral_desktop::app::residents
