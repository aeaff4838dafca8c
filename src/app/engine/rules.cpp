/*
 * Turns engine state and replies into the values, texts and animation frames that the engine page
 * shows or the supervision acts on. Only apply_snapshot changes the state; the other functions
 * compute from their arguments and, for texts, the current language. For the loaded model,
 * loaded_inputs gathers pointers into the state, shown_loaded picks one model from them, and
 * loaded_labels and loaded_target both build on that pick, so the name and the click target agree.
 */
#include "app/engine/rules.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>

#include "texts/i18n.h"

namespace vestral_desktop::app::engine {

using data::domain::Domain;

void apply_snapshot(EngineState& s, serve::EngineStatusSnapshot snapshot,
                    std::optional<LoadedModel> loaded, std::optional<double> avg_speed) {
  // Must run before the assignment below, which overwrites the old status this value is taken
  // from.
  if (!snapshot.memory_kind && s.status) snapshot.memory_kind = s.status->memory_kind;
  // Unlike the memory kind, a missing CPU flag is not carried over: it becomes false whatever the
  // previous status said.
  if (!snapshot.on_cpu) snapshot.on_cpu = false;
  s.status = std::move(snapshot);
  s.loaded = std::move(loaded);
  s.avg_speed = avg_speed;
}

std::optional<LoadedModel> resolve_loaded(const selection::Picture& p,
                                          const std::optional<std::string>& id) {
  if (!id || id->empty()) return std::nullopt;
  auto resolved = selection::resolve_loaded(p, id);
  if (!resolved) return std::nullopt;
  // The id also serves as the label source here; shown_loaded replaces that second field when the
  // model comes from a resident.
  return LoadedModel{resolved->id, resolved->id, resolved->capability};
}

UpgradeEffect upgrade_effect(const std::optional<std::string>& reason) {
  if (!reason) return UpgradeEffect::None;
  if (*reason == "newer" || *reason == "current" || *reason == "uncontrollable" ||
      *reason == "unknown_version")
    return UpgradeEffect::StopChecks;
  if (*reason == "restarted") return UpgradeEffect::RefreshAfterRestart;
  if (*reason == "start_failed") return UpgradeEffect::StartEngine;
  return UpgradeEffect::None;
}

// An unknown start time never counts as stale. With a launch at 102, a start at 100 is stale (100
// + 2 <= 102) and one at 101 is not. The sum is capped because unsigned overflow would wrap to a
// small number and make a very late start look old.
bool stale_engine(bool up, std::optional<uint64_t> started_at, uint64_t launched_at) {
  if (!up || !started_at) return false;
  const uint64_t shifted = *started_at > std::numeric_limits<uint64_t>::max() - 2
                               ? std::numeric_limits<uint64_t>::max()
                               : *started_at + 2;
  return shifted <= launched_at;
}

int64_t rounded_speed(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // halves away from zero
  // The limits are tested before the cast, since converting a double outside the int64_t range is
  // undefined. The literal itself rounds to 2^63 as a double, hence >= and not >.
  if (r >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

// The result holds pointers into `s` and `picture`, so it must not outlive either. The static
// empties stand in while no status exists, which lets readers dereference without a null check.
// The three availability flags keep their default of false and are left to the caller.
LoadedInputs loaded_inputs(const EngineState& s, const selection::Picture& picture) {
  static const std::optional<std::string> NO_TEXT;
  static const std::optional<std::vector<serve::Resident>> NO_RESIDENTS;
  LoadedInputs in;
  in.up = s.running;
  in.loaded = &s.loaded;
  in.load_error_model = s.status ? &s.status->load_error_model : &NO_TEXT;
  in.residents = s.status ? &s.status->residents : &NO_RESIDENTS;
  in.picture = &picture;
  return in;
}

std::optional<LoadedModel> shown_loaded(const LoadedInputs& in) {
  // A recorded model is returned even while the engine is down, which is why loaded_target tests
  // `up` itself.
  if (*in.loaded) return *in.loaded;
  if (!in.up || *in.load_error_model || !*in.residents) return std::nullopt;
  for (const serve::Resident& r : **in.residents) {
    if (r.state != serve::ResidentState::Ready) continue;
    auto m = engine::resolve_loaded(*in.picture, r.id);
    // The first ready resident decides: if it cannot be resolved, later ones are not tried.
    if (!m) return std::nullopt;
    m->model = r.model;
    return m;
  }
  return std::nullopt;
}

std::pair<std::string, std::string> loaded_labels(const LoadedInputs& in) {
  if (const auto m = shown_loaded(in)) {
    if (m->domain)
      return {std::string(i18n::tr(data::domain::name_key(*m->domain))),
              selection::model_label(*in.picture, m->model)};
    return {selection::model_label(*in.picture, m->model), {}};
  }
  // Reached only when there is no model to name, so a loaded model takes precedence over a load
  // error.
  if (*in.load_error_model && in.up)
    return {std::string(i18n::tr("engine.load_failed")),
            selection::model_label(*in.picture, **in.load_error_model)};
  return {std::string(i18n::tr("engine.loaded_none")), {}};
}

std::optional<std::pair<Domain, std::string>> loaded_target(const LoadedInputs& in) {
  if (!in.up) return std::nullopt;
  const auto m = shown_loaded(in);
  if (!m || !m->domain) return std::nullopt;
  const Domain d = *m->domain;
  // A page's model: a chosen fine-tuned or imported file first, then the engine's default.
  const auto model_of = [&](Domain x) { return selection::model_for(*in.picture, x); };
  const auto own_or = [&](Domain own, bool available, Domain fallback) {
    return model_of(available ? own : fallback);
  };
  std::optional<std::string> runs;
  switch (d) {
    case Domain::code_agent:
      runs = model_of(Domain::chat);
      break;
    case Domain::vision:
      runs = model_of(Domain::vision);
      break;
    case Domain::tts:
      runs = own_or(Domain::tts, in.tts_available, Domain::asr);
      break;
    case Domain::duplex:
      runs = own_or(Domain::duplex, in.duplex_available, Domain::asr);
      break;
    case Domain::life_science:
      runs = own_or(Domain::life_science, in.life_science_available, Domain::research);
      break;
    case Domain::video:
    case Domain::music:
      runs = model_of(Domain::image);
      break;
    default:
      break;
  }
  // The page opens only if it would run the very model that is loaded. For example, a loaded tts
  // model without tts_available is compared with the asr page's model, and a different id gives no
  // target. When `runs` is empty there is nothing to compare and the target stands.
  if (runs && *runs != m->id) return std::nullopt;
  return std::pair{d, m->id};
}

// With p = 0.5 and delay = 0.75, t wraps to 0.25: size 118 + 104 * 0.25 = 144, offset (176 - 144)
// / 2 = 16, opacity 0.45. Above 176 px the offset turns negative, which keeps the ring centred.
RingFrame ripple_frame(double p, double delay) {
  const double t = std::fmod(p + delay, 1.0);
  const double s = RING_MIN + (RING_MAX - RING_MIN) * t;
  return {s, (SPHERE_BOX - s) / 2, 0.6 * (1 - t)};
}

// A triangle wave: 0.12 at both ends of the cycle and 0.46 in the middle, so the loop has no jump.
double glow_opacity(double p) { return 0.12 + 0.34 * (1 - std::fabs(2 * p - 1)); }

double flow_dot_opacity(double p, double delay) {
  const double t = std::fmod(p + delay, 1.0);
  // The power narrows the peak: at t = 0.25 the triangle is 0.5 but the opacity only about 0.3,
  // against 0.97 at t = 0.5.
  return 0.12 + 0.85 * std::pow(1 - std::fabs(2 * t - 1), 2.2);
}

i18n::Message refusal_note(const serve::listener::Refusal& refusal) {
  const std::string port = std::to_string(refusal.port);
  if (refusal.owner == serve::listener::Owner::Foreign)
    return i18n::Message::trf("settings.port.foreign", {{"port", port}});
  // An error of 0 means there is no system message to quote, so this text carries the port alone.
  if (refusal.error == 0) return i18n::Message::trf("settings.port.none", {{"port", port}});
  const std::string reason = std::error_code(refusal.error, std::generic_category()).message();
  const bool out_of_files = refusal.error == EMFILE || refusal.error == ENFILE;
  return i18n::Message::trf(out_of_files ? "settings.port.no_files" : "settings.port.unchecked",
                            {{"port", port}, {"reason", reason}});
}

IdleNote idle_note(const std::optional<i18n::Message>& fault, bool start_failed,
                   const std::optional<serve::listener::Refusal>& refusal) {
  if (refusal) return {refusal_note(*refusal), true};
  if (fault) return {*fault, true};
  if (start_failed) return {i18n::Message::tr("engine.start_failed"), true};
  return {i18n::Message::tr("engine.idle_hint"), false};
}

std::string engine_pill_text(bool running, uint16_t port) {
  if (!running) return std::string(i18n::tr("engine.stopped"));
  return std::string(i18n::tr("engine.running")) + " \u00b7 " + std::to_string(port);
}

}  // namespace vestral_desktop::app::engine
