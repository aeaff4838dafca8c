/*
 * Turns the self-check's volume list and check items into decisions and display values, without
 * calling the engine or keeping state. `reset_volume_checks` puts the volume-dependent items back
 * to pending; `volume_failures` gives no verdict until those it needs are present and settled, and
 * `modal_view` builds its volume verdict and part of its hint on that answer.
 */
#include "app/selfcheck/rules.h"

#include <fmt/format.h>

#include <algorithm>

namespace vestral_desktop::app::selfcheck {

namespace {
bool is_volume_check(const std::string& id) { return id.size() > 6 && id.starts_with("volume_"); }
bool online(const serve::jobs::VolumeChoice& v) { return v.status == "online"; }
}  // namespace

// A placement counts only while that volume is listed and online; after that "internal" is passed
// over and the default external volume goes before list order. With placement "internal" offline,
// A online and B online and default, the answer is B.
std::optional<std::string> default_volume_choice(
    const std::vector<serve::jobs::VolumeChoice>& volumes,
    const std::optional<std::string>& placement) {
  if (placement) {
    if (volumes.empty()) return std::nullopt;
    for (const auto& v : volumes)
      if (online(v) && v.id == *placement) return v.id;
  }
  for (const auto& v : volumes)
    if (online(v) && v.id != "internal" && v.is_default) return v.id;
  for (const auto& v : volumes)
    if (online(v) && v.id != "internal") return v.id;
  return std::nullopt;
}

std::optional<std::vector<std::string>> volume_failures(const std::vector<SelfCheckItem>& checks,
                                                        bool selected_is_internal) {
  std::vector<const SelfCheckItem*> vol;
  for (const auto& c : checks)
    if (is_volume_check(c.id)) vol.push_back(&c);
  if (vol.empty()) return std::nullopt;
  const auto has = [&](std::string_view id) {
    return std::any_of(vol.begin(), vol.end(), [&](const SelfCheckItem* c) { return c->id == id; });
  };
  // An incomplete set is no verdict: a list holding only a passed "volume_fs" would otherwise give
  // an empty failure list, which means usable.
  if (!has("volume_fs") || !has("volume_space")) return std::nullopt;
  if (!selected_is_internal && !has("volume_not_system")) return std::nullopt;
  if (std::any_of(vol.begin(), vol.end(), [](const SelfCheckItem* c) { return c->pending; }))
    return std::nullopt;
  std::vector<std::string> out;
  // A failed item with an empty message still adds an entry, so the volume counts as failed
  // although `failure_text` leaves the blank out.
  for (const auto* c : vol)
    if (!c->ok) out.push_back(c->message);
  return out;
}

std::optional<std::vector<serve::jobs::VolumeChoice>> volumes_after_register(
    std::vector<serve::jobs::VolumeChoice> listed, const serve::jobs::VolumeChoice& registered) {
  if (listed.empty()) return std::vector<serve::jobs::VolumeChoice>{registered};
  for (const auto& v : listed)
    if (v.id == registered.id) return listed;
  return std::nullopt;
}

void reset_volume_checks(std::vector<SelfCheckItem>& checks) {
  for (auto& c : checks)
    if (is_volume_check(c.id) || c.id == "runtime_profile" || c.id == "download_eligible") {
      c.ok = false;
      c.pending = true;
      c.message.clear();
    }
}

std::vector<SelfCheckItem> items_of(const std::vector<serve::jobs::PreCheck>& checks) {
  std::vector<SelfCheckItem> out;
  out.reserve(checks.size());
  for (const auto& c : checks) out.push_back({c.id, c.message, c.ok, c.pending, c.advisory});
  return out;
}

}  // namespace vestral_desktop::app::selfcheck

namespace vestral_desktop::app::selfcheck {

ModalView modal_view(const SelfCheckState& s) {
  ModalView v;
  for (const auto& c : s.checks)
    if (c.id == "memory") {
      v.memory_ok = c.ok;
      break;
    }
  if (!s.checking) {
    v.volume_result = volume_failures(s.checks, s.selected == "internal");
    v.volume_failed = v.volume_result && !v.volume_result->empty();
  }
  const bool ready = s.all_ok && s.risk_ack && s.volume_ok;
  v.download_enabled = ready && !s.probing;
  // Memory outranks the other hints, and a list without a "memory" item counts as blocked because
  // `memory_ok` starts false. When only `probing` or `all_ok` holds the download back, no hint is
  // set.
  if (!v.memory_ok) {
    v.hint = "models.selfcheck.blocked_memory";
  } else if (!v.download_enabled) {
    if (!s.volume_ok)
      v.hint =
          v.volume_failed ? "models.selfcheck.need_other_volume" : "models.selfcheck.need_volume";
    else if (!s.risk_ack)
      v.hint = "models.selfcheck.need_ack";
  }
  return v;
}

Marker marker_of(const SelfCheckItem& check) {
  if (check.pending) return Marker::Pending;
  return check.ok ? Marker::Passed : Marker::Failed;
}

std::string failure_text(const std::vector<std::string>& failures) {
  std::vector<std::string_view> seen;
  std::string out;
  for (const auto& f : failures) {
    if (f.empty() || std::find(seen.begin(), seen.end(), f) != seen.end()) continue;
    // The views point into `failures`, which outlives `seen`. {"a", "", "b", "a"} becomes "a", a
    // line break, "b".
    seen.push_back(f);
    if (!out.empty()) out += '\n';
    out += f;
  }
  return out;
}

std::string gigabytes(uint64_t bytes) {
  const double gb = static_cast<double>(bytes) / 1e9;
  // The branch is chosen before rounding: 960,000,000 bytes is 0.96, takes the one-decimal form
  // and reads "1.0", while 1,400,000,000 reads "1".
  return gb >= 1.0 ? fmt::format("{:.0f}", gb) : fmt::format("{:.1f}", gb);
}

std::string_view volume_status_key(std::string_view status) {
  if (status == "read_only") return "models.selfcheck.vol_st_readonly";
  if (status == "unavailable") return "models.selfcheck.vol_st_unavailable";
  if (status == "identity_conflict") return "models.selfcheck.vol_st_conflict";
  return "models.selfcheck.vol_offline";
}

}  // namespace vestral_desktop::app::selfcheck
