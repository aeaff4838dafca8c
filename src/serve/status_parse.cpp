/*
 * Turns the engine's JSON replies into the plain structs of status.h without reporting errors. A
 * status reply is read field by field, so one missing or unknown value leaves its own default and
 * the rest still counts. The installed list is all or nothing: it comes from the catalog reader's
 * marks, and without a usable list there is no result, which callers can tell from an empty list.
 */
#include <string_view>
#include <unordered_set>

#include "data/catalog.h"
#include "data/json_read.h"
#include "serve/status.h"
#include "support/text.h"

namespace serve {

namespace jf = data::json_read;
using nlohmann::json;

namespace {

// Safe mode counts as present only with a message that is more than whitespace; the two until
// fields are optional extras. Trimming serves the test alone, and the text is kept as received.
std::optional<SafeMode> safe_mode_of(const json& doc) {
  const json* obj = jf::member(doc, "safe_mode");
  if (!obj || !obj->is_object()) return std::nullopt;
  auto message = jf::str(*obj, "message");
  if (!message || dessaro_core::text::trim(*message).empty()) return std::nullopt;
  SafeMode mode{.message = std::move(*message), .until_ms = jf::count(*obj, "until_ms")};
  if (auto until = jf::str(*obj, "until_text"); until && !dessaro_core::text::trim(*until).empty())
    mode.until_text = std::move(until);
  return mode;
}

// Appends to `out`, so a model named in both arrays gets two notices, in the order of the calls.
void add_slow(const json& doc, std::string_view key, SlowKind kind, std::vector<SlowNotice>& out) {
  const json* arr = jf::member(doc, key);
  if (!arr || !arr->is_array()) return;
  for (const auto& el : *arr)
    if (auto model = jf::nonempty_str(el, "model")) out.push_back({std::move(*model), kind});
}

// An absent state compares unequal to each literal and ends as nullopt, just like an unknown word.
std::optional<ResidentState> resident_state_of(const json& el) {
  const auto s = jf::str(el, "state");
  if (s == "loading") return ResidentState::Loading;
  if (s == "ready") return ResidentState::Ready;
  if (s == "unloading") return ResidentState::Unloading;
  return std::nullopt;
}

std::optional<Resident> resident_of(const json& el) {
  auto id = jf::nonempty_str(el, "id");
  const auto state = resident_state_of(el);
  if (!id || !state) return std::nullopt;
  Resident r;
  // Must run before the move below, since the fallback copies *id.
  r.model = jf::nonempty_str(el, "model").value_or(*id);
  r.id = std::move(*id);
  r.state = *state;
  r.bytes = jf::count(el, "bytes");
  r.vram_bytes = jf::count(el, "vram_bytes");
  r.idle_s = jf::count(el, "idle_s").value_or(0);
  r.in_flight = jf::count(el, "in_flight").value_or(0);
  r.pinned = jf::flag(el, "pinned").value_or(false);
  return r;
}

std::optional<MemoryKind> memory_kind_of(const json& doc) {
  const auto s = jf::str(doc, "memory_kind");
  if (s == "unified") return MemoryKind::Unified;
  if (s == "vram") return MemoryKind::Vram;
  if (s == "ram") return MemoryKind::Ram;
  return std::nullopt;
}

}  // namespace

EngineStatusSnapshot parse_engine_status(std::optional<std::string_view> reply) {
  EngineStatusSnapshot snap;
  if (!reply) return snap;
  const auto doc = jf::parse(*reply);
  if (!doc) return snap;

  snap.loaded = jf::str(*doc, "loaded");
  // An explicit on_cpu wins. Without one, {"running": true} gives false, while {"running": false}
  // leaves the field empty, meaning not known.
  if (const auto on_cpu = jf::flag(*doc, "on_cpu")) {
    snap.on_cpu = on_cpu;
  } else if (jf::flag(*doc, "running") == true) {
    snap.on_cpu = false;
  }
  if (const json* err = jf::member(*doc, "load_error"))
    snap.load_error_model = jf::str(*err, "model");
  snap.degraded = jf::flag(*doc, "degraded").value_or(false);
  snap.started_at = jf::count(*doc, "started_at");
  snap.safe_mode = safe_mode_of(*doc);
  add_slow(*doc, "offload_degraded", SlowKind::OffloadDegraded, snap.slow);
  add_slow(*doc, "cpu_fallback", SlowKind::CpuFallback, snap.slow);
  // An engaged but empty list differs from no list: "residents": [] gives the first, a missing key
  // the second. Entries without an id or a known state are dropped one by one, so [{"id": "a"}]
  // also gives an empty list.
  if (const json* arr = jf::member(*doc, "residents"); arr && arr->is_array()) {
    snap.residents.emplace();
    for (const auto& el : *arr)
      if (auto r = resident_of(el)) snap.residents->push_back(std::move(*r));
  }
  snap.memory_kind = memory_kind_of(*doc);
  return snap;
}

std::optional<InstalledList> parse_installed_models(std::optional<std::string_view> reply) {
  if (!reply) return std::nullopt;
  // The records the catalog is made of: a model the catalog shows is the model listed here.
  // Companion rows (backends, diarization accelerators) are not among them.
  auto reading = data::catalog::read_catalog_marks(*reply);
  if (!reading || !reading->listed) return std::nullopt;
  InstalledList list;
  // The views point into the marks' ids, so `reading` must stay alive and unchanged while the set
  // is used. With a installed and outdated and b only outdated, the first pass lists a and the
  // second adds just b, giving [a, b].
  std::unordered_set<std::string_view> seen;
  for (const data::catalog::CatalogMark& m : reading->marks) {
    if (m.installed) {
      list.installed.push_back(m.id);
      seen.insert(m.id);
    }
    if (m.update_available) list.update_available.push_back(m.id);
  }
  // Outdated models count as installed.
  for (const data::catalog::CatalogMark& m : reading->marks)
    if (m.outdated && seen.insert(m.id).second) list.installed.push_back(m.id);
  return list;
}

std::optional<std::string> parse_restart_reason(std::optional<std::string_view> reply) {
  if (!reply) return std::nullopt;
  const auto doc = jf::parse(*reply);
  if (!doc) return std::nullopt;
  return jf::str(*doc, "reason");
}

}  // namespace serve
